#include "store/track_gap.h"

#include "store/sector_format.h"
#include "support/text.h"

namespace morvex {

namespace {

constexpr uint32_t kNoStart = 0xFFFFFFFF;
constexpr int kEntryTable = 446;
// Entry arrays larger than this (2,048 sectors) are not taken for a table.
constexpr uint32_t kMaxArrayBytes = 1024 * 1024;
const uint8_t kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
// Where an ISO 9660 or UDF volume begins its descriptors (byte 32,768), and
// the identifiers one of them carries at offset 1.
constexpr uint32_t kVolumeDescriptorLba = 64;
const char kVolumeIdentifiers[] = "CD001BEA01NSR02NSR03TEA01";
// The status of a read beyond the end of the disk.
constexpr DiskStatus kSectorNotFound = 0x04;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The low 32 bits of a 64-bit field, or kNoStart when it does not fit in them.
uint32_t Le64Low(const uint8_t* p) { return Le32(p + 4) != 0 ? kNoStart : Le32(p); }

bool HasSignature(const uint8_t* sector) { return sector[510] == 0x55 && sector[511] == 0xAA; }

// Every entry of a partition table starts with its boot flag, 00h or 80h;
// other bytes there are code or text (of a boot sector without a BIOS
// parameter block, say), not a table whose entries could be trusted.
bool HasBootFlags(const uint8_t* mbr) {
  for (int i = 0; i < 4; ++i) {
    uint8_t flag = mbr[kEntryTable + 16 * i];
    if (flag != 0x00 && flag != 0x80) return false;
  }
  return true;
}

// A boot sector of a file system on the whole disk: the BIOS parameter block
// of FAT, or the names NTFS and exFAT put at offset 3.
bool IsVolumeBootRecord(const uint8_t* s) {
  if (EqualBytes(s + 3, "NTFS    ", 8) || EqualBytes(s + 3, "EXFAT   ", 8)) return true;
  bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
  uint16_t bytes_per_sector = static_cast<uint16_t>(s[11] | s[12] << 8);
  uint8_t per_cluster = s[13];
  uint16_t reserved = static_cast<uint16_t>(s[14] | s[15] << 8);
  bool size_ok = bytes_per_sector == 512 || bytes_per_sector == 1024 || bytes_per_sector == 2048 ||
                 bytes_per_sector == 4096;
  bool cluster_ok = per_cluster != 0 && (per_cluster & (per_cluster - 1)) == 0;
  bool media_ok = s[21] == 0xF0 || s[21] >= 0xF8;
  return jump && size_ok && cluster_ok && reserved != 0 && s[16] >= 1 && s[16] <= 4 && media_ok;
}

// The lowest start (LBA) of a used entry of the boot record, the protective
// entry of a GUID partition table left out; kNoStart when there is none.
// protective is set when an EEh entry is present.
uint32_t LowestMbrStart(const uint8_t* mbr, bool* protective) {
  uint32_t lowest = kNoStart;
  *protective = false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = mbr + kEntryTable + 16 * i;
    uint8_t type = e[4];
    if (type == 0xEE) *protective = true;
    if (type == 0x00 || type == 0xEE || Le32(e + 12) == 0) continue;
    uint32_t start = Le32(e + 8);
    if (start < lowest) lowest = start;
  }
  return lowest;
}

bool ReadLba(LbaReader read, void* context, uint32_t lba, uint8_t* buffer) {
  DiskStatus status = 0;
  return read(context, lba, buffer, &status);
}

bool IsGptHeader(const uint8_t* sector) { return EqualBytes(sector, kGptSignature, 8); }

struct GptTable {
  uint32_t array_start;  // LBA
  uint32_t array_sectors;
  uint32_t lowest_start;  // of a used entry, kNoStart for none
};

// Checks the header in header (LBA 1) and reads its entry array: true when
// both CRCs match.
bool CheckGpt(const uint8_t* header, LbaReader read, void* context, GptTable* table) {
  if (!IsGptHeader(header)) return false;
  uint32_t header_size = Le32(header + 12);
  if (header_size < 92 || header_size > kSectorSize) return false;
  uint8_t copy[kSectorSize];
  CopyBytes(copy, header, header_size);
  FillBytes(copy + 16, 0, 4);
  if (Crc32(0, copy, static_cast<uint16_t>(header_size)) != Le32(header + 16)) return false;

  uint32_t count = Le32(header + 80);
  uint32_t size = Le32(header + 84);
  if (size == 0 || size % 128 != 0 || size > 32768 || count > 65535) return false;
  uint32_t total = count * size;
  if (total > kMaxArrayBytes) return false;
  table->array_start = Le64Low(header + 72);
  table->array_sectors = (total + kSectorSize - 1) / kSectorSize;
  if (table->array_start < 2 || table->array_start > kNoStart - table->array_sectors) return false;

  // The first 128 bytes of every entry lie in one sector: entries start on a
  // multiple of 128 bytes, and a sector holds four such pieces.
  table->lowest_start = kNoStart;
  uint32_t crc = 0;
  uint32_t offset = 0;  // of the first byte of the current sector in the array
  uint8_t buffer[kSectorSize];
  for (uint32_t i = 0; i < table->array_sectors; ++i, offset += kSectorSize) {
    if (!ReadLba(read, context, table->array_start + i, buffer)) return false;
    uint32_t left = total - offset;
    crc = Crc32(crc, buffer, static_cast<uint16_t>(left < kSectorSize ? left : kSectorSize));
    for (uint32_t piece = 0; piece < kSectorSize && offset + piece < total; piece += 128) {
      if ((offset + piece) % size != 0) continue;
      const uint8_t* entry = buffer + piece;
      bool used = false;
      for (int b = 0; b < 16; ++b) used = used || entry[b] != 0;
      uint32_t start = Le64Low(entry + 32);
      if (used && start < table->lowest_start) table->lowest_start = start;
    }
  }
  return crc == Le32(header + 88);
}

// The gap of a partition table: sectors from first_lba (an LBA) up to, not
// including, the lowest start; the sectors from that start on are marked as
// held by a partition.
void MarkUpTo(uint8_t sectors_per_track, uint32_t first_lba, uint32_t lowest, TrackGap* gap) {
  for (uint32_t s = 1; s <= sectors_per_track; ++s) {
    uint32_t lba = s - 1;
    if (lba >= lowest) {
      gap->Holder[s] = kHeldByPartition;
    } else if (lba >= first_lba) {
      gap->InGap[s] = 1;
    }
  }
}

// An ISO 9660 or UDF volume descriptor: its identifier at offset 1.
bool IsVolumeDescriptor(const uint8_t* sector) {
  for (const char* id = kVolumeIdentifiers; *id != 0; id += 5) {
    if (EqualBytes(sector + 1, id, 5)) return true;
  }
  return false;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, uint16_t count) {
  crc = ~crc;
  for (uint16_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    // The polynomial where the bit shifted out is set: a product of 0 or 1,
    // so the step never wraps (the gap code is checked for wraps).
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u * (crc & 1u));
  }
  return ~crc;
}

int GapSize(const TrackGap& gap) {
  int n = 0;
  for (int s = 1; s < 64; ++s) n += gap.InGap[s];
  return n;
}

namespace {

// The gap of the partition table alone (the rules in track_gap.h but LBA 64).
void FindTableGap(uint8_t sectors_per_track, LbaReader read, void* context, TrackGap* gap) {
  FillBytes(gap, 0, sizeof(*gap));
  gap->Layout = TrackLayout::kNoTable;
  if (sectors_per_track > 63) sectors_per_track = 63;
  if (sectors_per_track == 0) return;

  uint8_t mbr[kSectorSize];
  uint8_t sector[kSectorSize];
  if (!ReadLba(read, context, 0, mbr)) return;
  bool vbr = HasSignature(mbr) && IsVolumeBootRecord(mbr);
  bool boot_record = HasSignature(mbr) && !vbr && HasBootFlags(mbr);
  bool protective = false;
  uint32_t lowest = LowestMbrStart(mbr, &protective);
  bool header_read = sectors_per_track >= 2 && ReadLba(read, context, 1, sector);
  bool gpt_header = header_read && IsGptHeader(sector);

  if (!vbr && (gpt_header || (boot_record && protective))) {
    GptTable table;
    if (!boot_record) lowest = kNoStart;  // no boot record: its entries mean nothing
    if (!header_read || !CheckGpt(sector, read, context, &table)) {
      gap->Layout = TrackLayout::kBadGpt;
      return;
    }
    gap->Layout = TrackLayout::kGpt;
    if (table.lowest_start < lowest) lowest = table.lowest_start;
    MarkUpTo(sectors_per_track, 2, lowest, gap);
    for (uint32_t s = 2; s <= sectors_per_track; ++s) {
      uint32_t lba = s - 1;
      bool in_table =
          lba == 1 || (lba >= table.array_start && lba - table.array_start < table.array_sectors);
      if (in_table) {
        gap->InGap[s] = 0;
        gap->Holder[s] = kHeldByTable;
      }
    }
    return;
  }

  if (boot_record) {
    // A boot record without a protective entry may still front a GPT (an ISO
    // hybrid writes none): when LBA 1, or LBA 8 where a table of 4 KiB
    // sectors keeps its header, cannot be read, its blank array slots could
    // look free, so there is no gap.
    if (sectors_per_track >= 2 && !header_read) {
      gap->Layout = TrackLayout::kBadGpt;
      return;
    }
    if (sectors_per_track >= 9 && (!ReadLba(read, context, 8, sector) || IsGptHeader(sector))) {
      gap->Layout = TrackLayout::kBadGpt;
      return;
    }
    gap->Layout = TrackLayout::kMbr;
    MarkUpTo(sectors_per_track, 1, lowest, gap);
    return;
  }

  // No partition table: only a disk that holds nothing on track 0 has a gap.
  // A sector that begins with Morvex's marker but whose CRC fails (one that a
  // cut tore while Morvex wrote it) is Morvex's too. A sector that cannot be
  // read may hold anything.
  for (uint32_t s = 1; s <= sectors_per_track; ++s) {
    const uint8_t* bytes = mbr;
    if (s > 1 && !ReadLba(read, context, s - 1, sector)) return;
    if (s > 1) bytes = sector;
    if (!AllBytesEqual(bytes, kSectorSize) && !EqualBytes(bytes, kOwnerMarker, kMarkerSize)) return;
  }
  gap->Layout = TrackLayout::kBlankDisk;
  for (uint32_t s = 1; s <= sectors_per_track; ++s) gap->InGap[s] = 1;
}

}  // namespace

void FindTrackGap(uint8_t sectors_per_track, LbaReader read, void* context, TrackGap* gap) {
  FindTableGap(sectors_per_track, read, context, gap);
  if (GapSize(*gap) == 0) return;
  uint8_t sector[kSectorSize];
  DiskStatus status = 0;
  TrackLayout volume = TrackLayout::kIsoVolume;
  if (!read(context, kVolumeDescriptorLba, sector, &status)) {
    // A disk too small for LBA 64 holds no volume; a read error may hide one.
    if (status == 0 || status == kSectorNotFound) return;
    volume = TrackLayout::kIsoUnread;
  } else if (!IsVolumeDescriptor(sector)) {
    return;
  }
  FillBytes(gap, 0, sizeof(*gap));
  gap->Layout = volume;
}

}  // namespace morvex
