/*
 * Wraps the platform's BIOS disk calls: the operations that can fail on the disk turn one platform
 * call into a bool plus an optional status byte. ReadSectors and WriteSectors pack the address
 * with PackChs and hand it to TransferSectors, which also takes addresses that are packed already.
 * Nothing is remembered here between calls, so a caller keeps the size of a sector buffer itself
 * and gives it back when freeing.
 */
#include "disk/bios_disk.h"

#include "platform/bios_disk.h"
#include "support/lists.h"
#include "support/numbers.h"

namespace morvex {

uint16_t GetSectorSize(uint8_t /*drive*/, DiskStatus* /*status*/) { return kSectorSize; }

int16_t AllocSectorBuffer(uint8_t drive, uint8_t count, uint8_t** buffer, uint16_t* size) {
  // Counted in 32 bits: 128 sectors and more are 64 KiB or above and can
  // never fit, instead of wrapping round to a small block.
  uint32_t bytes = static_cast<uint32_t>(GetSectorSize(drive)) * count;
  // Also guards the narrowing to 16 bits further down: 127 sectors are 65,024 bytes and still fit.
  if (bytes > LargestHeapBlock()) return -2;
  uint8_t* block = nullptr;
  // A count of 0 skips the heap and succeeds with nullptr and size 0, a pair that FreeSectorBuffer
  // accepts.
  if (bytes != 0) {
    block = static_cast<uint8_t*>(HeapBlock(static_cast<uint16_t>(bytes)));
    if (block == nullptr) return -2;
  }
  *buffer = block;
  *size = static_cast<uint16_t>(bytes);
  return 0;
}

void FreeSectorBuffer(uint8_t* buffer, uint16_t size) {
  if (buffer != nullptr) FreeHeapBlock(buffer, size);
}

bool GetDiskGeometry(uint8_t drive, DiskGeometry* geometry, DiskStatus* status) {
  uint8_t ch = 0;
  uint8_t cl = 0;
  uint8_t dh = 0;
  DiskStatus st = 0;
  // The outputs are filled only after this succeeds, so a failure leaves *geometry as it was.
  if (!platform::BiosGetDriveParams(drive, &ch, &cl, &dh, &st)) {
    if (status != nullptr) *status = st;
    return false;
  }
  geometry->SectorsPerTrack = static_cast<uint8_t>(cl & 0x3F);
  // Bits 6..7 of CL are bits 8..9 of the highest cylinder number, and the count is one more. For
  // 300 cylinders the highest is 299 (0x12B): CH 0x2B and 0x40 in CL give 256 + 43 + 1.
  geometry->Cylinders = static_cast<uint16_t>(((cl & 0xC0) << 2) + ch + 1);
  geometry->Heads = static_cast<uint8_t>(dh + 1);
  return true;
}

bool GetSectorsPerTrack(uint8_t drive, uint8_t* sectors, DiskStatus* status) {
  DiskGeometry g;
  if (!GetDiskGeometry(drive, &g, status)) return false;
  *sectors = g.SectorsPerTrack;
  return true;
}

void PackChs(ChsAddress address, BiosChs* packed) {
  // Cylinder 0x2AB with sector 17 gives 0xAB00 | 0x80 | 0x11 = 0xAB91, stored as 0x91, 0xAB.
  uint16_t cx = static_cast<uint16_t>(((address.Cylinder & 0xFF) << 8) |
                                      ((address.Cylinder & 0x300) >> 2) | (address.Sector & 0x3F));
  packed->Bytes[0] = address.Head;
  packed->Bytes[1] = static_cast<uint8_t>(cx & 0xFF);
  packed->Bytes[2] = static_cast<uint8_t>(cx >> 8);
}

bool ReadSectors(uint8_t drive, uint8_t count, ChsAddress address, uint8_t* buffer,
                 DiskStatus* status) {
  BiosChs packed;
  PackChs(address, &packed);
  return TransferSectors(false, drive, count, packed, buffer, status);
}

bool WriteSectors(uint8_t drive, uint8_t count, ChsAddress address, uint8_t* buffer,
                  DiskStatus* status) {
  BiosChs packed;
  PackChs(address, &packed);
  return TransferSectors(true, drive, count, packed, buffer, status);
}

bool TransferSectors(bool write, uint8_t drive, uint8_t count, const BiosChs& packed,
                     uint8_t* buffer, DiskStatus* status) {
  // Joins CX again in the byte order PackChs stored it.
  uint16_t cx = static_cast<uint16_t>(packed.Bytes[1] | (packed.Bytes[2] << 8));
  DiskStatus st = 0;
  if (!platform::BiosTransfer(write, drive, count, packed.Bytes[0], cx, buffer, &st)) {
    if (status != nullptr) *status = st;
    return false;
  }
  return true;
}

bool CommitDisk(uint8_t drive, DiskStatus* status) {
  DiskStatus st = 0;
  if (platform::BiosCommit(drive, &st)) return true;
  if (status != nullptr) *status = st;
  return false;
}

bool FinishWrites(uint8_t drive, DiskStatus* status) {
  DiskStatus st = 0;
  if (platform::BiosFinishWrites(drive, &st)) return true;
  if (status != nullptr) *status = st;
  return false;
}

Text DiskStatusText(DiskStatus status) { return ByteToDecimal(status); }

void MapDrive(uint8_t drive, const Text& path, uint8_t sectors) {
  platform::BiosMapDrive(drive, path.Bytes(), static_cast<uint8_t>(path.Length()), sectors);
}

bool SetDriveFormat(uint8_t drive, const Text& format) {
  return platform::BiosSetDriveFormat(drive, format.Bytes(), static_cast<uint8_t>(format.Length()));
}

uint8_t EmulatorSectorsPerTrack(uint8_t drive) { return platform::BiosEmulatorSectors(drive); }

bool ReadThroughName(uint8_t drive, uint8_t index, Text* name) {
  // The host writes straight into the text's bytes and returns the length, so past the last file
  // *name is left empty, not unchanged.
  name->len = platform::BiosReadThrough(drive, index, name->MutableBytes());
  return !name->Empty();
}

void SetDiskWaitNotice(void (*notice)(uint8_t drive)) { platform::BiosSetWaitNotice(notice); }

}  // namespace morvex
