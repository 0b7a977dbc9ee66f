// BIOS disk services on DOS: the INT 13h interrupt itself. Drives need no
// mapping: the BIOS knows its disks.
#include "platform/bios_disk.h"

#include "platform/dos/interrupts.h"

namespace platform {

namespace {

// Carry set: the status byte is AH.
bool Finish(uint16_t flags, const dos::Regs& r, uint8_t* status) {
  if ((flags & dos::kCarryFlag) == 0) return true;
  if (status != nullptr) *status = static_cast<uint8_t>(r.ax >> 8);
  return false;
}

}  // namespace

bool BiosGetDriveParams(uint8_t drive, uint8_t* ch, uint8_t* cl, uint8_t* dh, uint8_t* status) {
  // Function 08h may point ES:DI at a floppy parameter table; the gate
  // restores ES, and DI is not used.
  dos::Regs r = {0x0800, 0, 0, drive, 0, 0};
  if (!Finish(morvex_int13(&r), r, status)) return false;
  *ch = static_cast<uint8_t>(r.cx >> 8);
  *cl = static_cast<uint8_t>(r.cx);
  *dh = static_cast<uint8_t>(r.dx >> 8);
  return true;
}

bool BiosTransfer(bool write, uint8_t drive, uint8_t count, uint8_t dh, uint16_t cx,
                  uint8_t* buffer, uint8_t* status) {
  dos::Regs r = {static_cast<uint16_t>((write ? 0x0300 : 0x0200) | count),
                 dos::Offset(buffer),
                 cx,
                 static_cast<uint16_t>((dh << 8) | drive),
                 0,
                 0};
  return Finish(morvex_int13(&r), r, status);
}

bool BiosCommit(uint8_t, uint8_t*) { return true; }

bool BiosFinishWrites(uint8_t, uint8_t*) { return true; }

void BiosMapDrive(uint8_t, const uint8_t*, uint8_t, uint8_t) {}

bool BiosSetDriveFormat(uint8_t, const uint8_t*, uint8_t) { return true; }

void BiosDriveMappedBy(uint8_t, const uint8_t*, uint8_t) {}

uint8_t BiosReadThrough(uint8_t, uint8_t, uint8_t*) { return 0; }

void BiosSetWaitNotice(BiosWaitNotice) {}

uint8_t BiosFailureNote(uint8_t) { return kBiosNoteNone; }

uint8_t BiosEmulatorSectors(uint8_t) { return 0; }

uint8_t BiosDrivePath(uint8_t, uint8_t*, uint8_t) { return 0; }

uint8_t BiosNoteDetail(uint8_t, uint8_t*, uint8_t) { return 0; }

bool BiosLockHolder(uint8_t, uint8_t*, uint8_t*, uint8_t, uint32_t*) { return false; }

}  // namespace platform
