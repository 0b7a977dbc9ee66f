// What the fuzz targets of track 0 hold the program to, written apart from
// the program's own code so that a fault in one is not copied into the
// other: the owned and blank tests of a sector, the two CRCs, and the rules
// by which sectors of track 0 form the gap a partition table leaves. Also
// the shaping of fuzz input into boot records, GPT headers and entry arrays
// whose signatures and CRCs match, which random bytes almost never reach.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>

#include "fuzz_support.h"

namespace fuzz {

constexpr size_t kSector = 512;

// CRC-16/XMODEM and CRC-32 (the reflected one of zip and GPT), bit by bit.
uint16_t Crc16(const uint8_t* p, size_t n);
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0);

// A sector of Morvex's: the marker and a matching sector CRC.
bool OwnedSector(const uint8_t* s);
// All 512 bytes equal.
bool BlankSector(const uint8_t* s);
// Gives s the marker, link byte `next` and a matching sector CRC.
void MakeOwned(uint8_t* s, uint8_t next);
void Seal(uint8_t* s);

enum class Layout { kBlankDisk, kMbr, kGpt, kBadGpt, kNoTable, kIsoVolume, kIsoUnread };
const char* LayoutName(Layout layout);

// Reads the sector at an LBA into a 512-byte buffer; false when there is none.
using SectorSource = std::function<bool(uint64_t lba, uint8_t* buffer)>;

struct GapModel {
  Layout layout;
  bool in_gap[64];  // sector s (1..63) of track 0
  // A GPT header that names an entry array: where the array lies.
  bool has_array;
  uint64_t array_lba;
  uint64_t array_sectors;
  const char* reason;  // why a GPT does not check, for reports
  bool any_layout;     // no gap, and the rules name no layout
};

// The identifiers of ISO 9660 and UDF volume descriptors (5 bytes each).
extern const char* const kVolumeIds[5];

// The reason for a boot record whose LBA 1 or 8 cannot be read.
extern const char kHeaderUnreadable[];

// The largest entry array the rules read (1 MiB, and at most 65,535
// entries of at most 32 KiB); a larger one does not check. A DOS machine
// reads each sector through the BIOS, so a header must not make it read
// without end.
constexpr uint64_t kMaxArraySectors = 2048;
constexpr uint32_t kMaxEntries = 65535;
constexpr uint32_t kMaxEntrySize = 32768;

// The gap of track 0 of sectors_per_track (1..63) sectors:
// - classic boot record (55AA, boot flags 00h or 80h, not a volume boot
//   record, no EEh entry): sectors 2 up to the lowest start of a used
//   entry; none when one starts at 0; the whole rest of the track when no
//   entry is used;
// - GPT (an EEh entry, or "EFI PART" at LBA 1): only when the header and
//   the entry array check; then the sectors behind LBA 1 that lie outside
//   the array and in front of the lowest start of a used GPT entry or used
//   MBR entry other than EEh; none when the header is at byte 4096 (LBA 8,
//   looked for on a track of 9 sectors or more), the table of a disk of
//   4 KiB sectors; a volume boot record is never taken for a GPT;
// - no partition table (no 55AA, another boot flag, or a volume boot
//   record): the whole track, sector 1 included, only when every sector of
//   it is blank or owned; else none;
// - where these leave a gap: none when LBA 64 holds an ISO 9660 or UDF
//   volume descriptor (its identifier at offset 1); a disk without LBA 64
//   keeps the gap.
GapModel ModelGap(uint8_t sectors_per_track, const SectorSource& read);

// Writes the program's gap next to that of the rules, for a finding.
void ReportGap(uint8_t sectors_per_track, Layout layout, const uint8_t* in_gap,
               const GapModel& model);

// Gives back the sector at an LBA to change, or nullptr when the disk has
// none there.
using SectorAt = std::function<uint8_t*(uint64_t lba)>;

// Shaping of the boot record and of LBA 1, steered by input bytes: used and
// protective partition entries, a volume boot record (FAT, NTFS, exFAT),
// the 55AA signature, the fields of a GPT header. Then, once the entry
// array is in place, ShapeArray: used GPT entries with small starts, the
// array's CRC and the header's CRC.
void ShapeBoot(Reader* in, const SectorAt& at);
void ShapeArray(Reader* in, const SectorAt& at);

// Where the GPT header at LBA 1 says its entry array lies, in sectors.
void ArrayPlace(const uint8_t* header, uint64_t* lba, uint64_t* sectors);

// One sector of input: blank of one value, owned, 512 raw bytes, or a short
// raw prefix on a blank rest.
void InputSector(Reader* in, uint8_t* s);

}  // namespace fuzz
