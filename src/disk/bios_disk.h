// BIOS disk services: geometry and single-sector reads and writes by
// cylinder, head and sector, and the commit that makes the writes before it
// durable. A failure is only ever a DiskStatus byte.
#pragma once

#include <stdint.h>

#include "support/text.h"

namespace morvex {

using DiskStatus = uint8_t;

struct DiskGeometry {
  uint16_t Cylinders;
  uint8_t Heads;  // computed in 8 bits: a highest head of 255 gives 0
  uint8_t SectorsPerTrack;
};

struct ChsAddress {
  uint16_t Cylinder;  // low 10 bits reach the BIOS
  uint8_t Head;
  uint8_t Sector;  // 1-based, low 6 bits reach the BIOS
};

// byte 0: head (DH); bytes 1..2: CX, low byte first.
struct BiosChs {
  uint8_t Bytes[3];
};

constexpr uint16_t kSectorSize = 512;

// None of these operations ends the run or retries. Every optional status
// pointer may be null; it is written only on failure, with the BIOS status.

// The sector size of the drive: always 512.
uint16_t GetSectorSize(uint8_t drive, DiskStatus* status = nullptr);
// 0 with a new heap block of count x 512 bytes in *buffer (nullptr for
// none) and its size, or -2 when it does not fit (nothing taken).
[[nodiscard]] int16_t AllocSectorBuffer(uint8_t drive, uint8_t count, uint8_t** buffer,
                                        uint16_t* size);
// Frees a block of AllocSectorBuffer (nullptr is fine).
void FreeSectorBuffer(uint8_t* buffer, uint16_t size);
// The geometry the BIOS reports (function 08h).
[[nodiscard]] bool GetDiskGeometry(uint8_t drive, DiskGeometry* geometry,
                                   DiskStatus* status = nullptr);
[[nodiscard]] bool GetSectorsPerTrack(uint8_t drive, uint8_t* sectors,
                                      DiskStatus* status = nullptr);
// The address in the registers' form (low 10 bits of the cylinder, low 6 of
// the sector).
void PackChs(ChsAddress address, BiosChs* packed);
// Reads or writes count sectors at the address (functions 02h and 03h); a
// failed write may have written any of the sectors.
[[nodiscard]] bool ReadSectors(uint8_t drive, uint8_t count, ChsAddress address, uint8_t* buffer,
                               DiskStatus* status = nullptr);
[[nodiscard]] bool WriteSectors(uint8_t drive, uint8_t count, ChsAddress address, uint8_t* buffer,
                                DiskStatus* status = nullptr);
// Puts every sector written to the drive so far on stable storage; true also
// when nothing was written. Each writing action commits at the end of each of
// its phases, and a false here fails the phase as a failed write does.
[[nodiscard]] bool CommitDisk(uint8_t drive, DiskStatus* status = nullptr);
// Makes every write to the drive that succeeded so far reach the disk now
// (a host may hold writes back to make neighbours in one go), without
// waiting for stable storage. A phase that ends without a commit ends with
// this call, so that a failed write fails the phase before the run says it
// succeeded; a false here is a failed write.
[[nodiscard]] bool FinishWrites(uint8_t drive, DiskStatus* status = nullptr);
[[nodiscard]] bool TransferSectors(bool write, uint8_t drive, uint8_t count, const BiosChs& packed,
                                   uint8_t* buffer, DiskStatus* status = nullptr);
// The status in decimal, no leading zeros.
Text DiskStatusText(DiskStatus status);
// Tells the host which image or device stands behind the drive: path (made
// absolute by the caller), sectors 1..63 forcing the sectors per track, 0
// letting the host find them. Nothing is opened yet; a host without images
// ignores the call. Never ends the run.
void MapDrive(uint8_t drive, const Text& path, uint8_t sectors);
// Tells the host the image's format as its owner names it (after MapDrive);
// false when the host knows no format of that name.
[[nodiscard]] bool SetDriveFormat(uint8_t drive, const Text& format);
// The sectors per track an emulator would give a guest for the drive's
// image by its own guess (the host's BiosEmulatorSectors), after the drive's
// first use; 0 when there is none to weigh.
uint8_t EmulatorSectorsPerTrack(uint8_t drive);
// The index-th file besides the image that the drive's image reads
// through, into *name; false after the last.
bool ReadThroughName(uint8_t drive, uint8_t index, Text* name);
// notice is called once per drive when its first use has waited a second for
// a disk that another run holds (the wait goes on); nullptr: no notice.
void SetDiskWaitNotice(void (*notice)(uint8_t drive));

}  // namespace morvex
