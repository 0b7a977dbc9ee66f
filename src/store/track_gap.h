// Which sectors of track 0 form the gap that a partition table leaves: the
// only place where blank sectors count as free. Every other blank sector of
// the track belongs to a structure of other software (the unused slots of a
// GUID partition entry array, the reserved blocks of a file system on the
// whole disk, a volume header) and is never written.
//
// The rules, by what sector 1 (LBA 0) and LBA 1 hold:
//   - a master boot record (55AA, every entry's boot flag 00h or 80h, no
//     volume boot record, no EEh entry, no "EFI PART" at LBA 1 or at byte
//     4096): sectors 2 up to the lowest start of a used entry (type not 0,
//     sector count not 0); an entry that starts at LBA 0 leaves no gap; no
//     used entry leaves sectors 2..end of track;
//   - a GUID partition table (an EEh entry or "EFI PART" at LBA 1) whose
//     header (signature, size 92..512, CRC-32) and entry array (entry size a
//     multiple of 128, CRC-32) check: the sectors behind LBA 1 outside the
//     entry array and in front of the lowest start of a used GPT entry or of
//     a used MBR entry other than EEh. One that does not check, or
//     "EFI PART" at byte 4096 (a table of 4 KiB sectors): no gap;
//   - no partition table (no 55AA, a boot flag other than 00h or 80h, or a
//     volume boot record: a FAT BIOS parameter block, "NTFS    " or
//     "EXFAT   " at offset 3): the whole track only when every sector is
//     blank (all bytes equal) or begins with Morvex's marker (its own, also
//     one torn by a cut); anything else means no gap.
// Sector 1 is in the gap only on a blank disk, and only when it is blank or
// Morvex's own: no action writes a boot record, and a boot record that is
// there is never blank.
// Where these rules leave a gap, LBA 64 (byte 32,768) is read once more: an
// ISO 9660 or UDF volume keeps its descriptors there ("CD001", or the volume
// recognition sequence "BEA01", "NSR02", "NSR03", "TEA01" at offset 1), and the whole of track 0 is
// its system area, covered by its checksums: no gap. A disk too small for LBA 64 holds no such
// volume; one whose LBA 64 gives a read error may hold one, and has no gap either.
#pragma once

#include <stdint.h>

#include "disk/bios_disk.h"  // DiskStatus

namespace morvex {

// Which rules decided the gap (what sector 1 and LBA 1 of the disk hold).
enum class TrackLayout : uint8_t {
  kBlankDisk,  // no partition table, every sector of track 0 blank or marked as Morvex's
  kMbr,        // a classic master boot record
  kGpt,        // a GUID partition table whose header and entry array check
  kBadGpt,     // an EEh entry or "EFI PART" at LBA 1 that does not check, or a 4 KiB-sector GPT
  kNoTable,    // no 55AA (or a volume boot record) and something on the track
  kIsoVolume,  // an ISO 9660 or UDF volume: track 0 is its system area
  kIsoUnread,  // LBA 64, where such a volume begins, gives a read error
};

// What holds a sector of track 0 that is not in the gap (for the report).
enum SectorHolder : uint8_t {
  kHeldByNone = 0,       // in the gap, or outside the track, or decided by the layout alone
  kHeldByTable = 1,      // the boot record, the GPT header or a sector of its entry array
  kHeldByPartition = 2,  // a partition that starts inside track 0
};

struct TrackGap {
  TrackLayout Layout;
  // InGap[s] is 1 when sector s (1..63) of track 0 lies in the gap, else 0.
  // InGap[0] is unused; entries above sectors_per_track are 0.
  uint8_t InGap[64];
  // Holder[s]: a SectorHolder for sector s of the track (kMbr and kGpt only).
  uint8_t Holder[64];
};

// Reads the disk sector at LBA lba (512 bytes) into buffer. Answers false when it
// cannot (beyond the end of the disk, a read error); status then holds the BIOS status.
using LbaReader = bool (*)(void* context, uint32_t lba, uint8_t* buffer, DiskStatus* status);

// Decides which sectors of track 0 (sectors_per_track 1..63) form the gap a partition
// table leaves. Never ends the run and never fails: a sector it needs but cannot read
// (a GPT entry array beyond the end of the disk, say) makes its structure not check,
// which leaves no gap. Reads through `read` only; never writes.
void FindTrackGap(uint8_t sectors_per_track, LbaReader read, void* context, TrackGap* gap);

// The number of sectors of the track in the gap.
int GapSize(const TrackGap& gap);

// CRC-32 (reflected polynomial EDB88320h) of count bytes, continued from crc;
// start with 0 for a new checksum.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, uint16_t count);

}  // namespace morvex
