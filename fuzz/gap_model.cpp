/*
 * Works out from sector reads which sectors of track 0 form the gap, and shapes input to reach
 * those rules. ModelGap lets TableGap classify the disk and fill in_gap, then takes the gap back
 * when LBA 64 holds a volume descriptor. The shaping half changes a caller's sectors in place:
 * InputSector fills them, ShapeBoot writes boot record and header fields, and ShapeArray follows
 * the header to the entry array. ShapeArray therefore comes after ShapeBoot and after the array's
 * sectors are filled.
 */
#include "gap_model.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace fuzz {

namespace {

// Comparisons and copies take 14 bytes, the text without its closing zero; byte 14 of a sector is
// the link byte.
const char kMarker[] = "used by MORVEX";

uint32_t Le32(const uint8_t* p) {
  // The top byte is widened before its shift, since a value of 80h or more would run into the sign
  // bit of an int.
  return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(uint8_t* p, uint64_t v) {
  Put32(p, static_cast<uint32_t>(v));
  Put32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint32_t Word32(Reader* in) {
  // Two statements fix which word is taken first; the operands of one expression could be
  // evaluated in either order.
  const uint32_t low = in->Word();
  return low | static_cast<uint32_t>(in->Word()) << 16;
}

// A boot sector that starts a file system rather than a partition table: a
// FAT BIOS parameter block, or the NTFS or exFAT name at offset 3.
bool VolumeBootRecord(const uint8_t* s) {
  if (memcmp(s + 3, "NTFS    ", 8) == 0 || memcmp(s + 3, "EXFAT   ", 8) == 0) return true;
  const bool jump = (s[0] == 0xEB && s[2] == 0x90) || s[0] == 0xE9;
  const uint16_t bytes = static_cast<uint16_t>(s[11] | s[12] << 8);
  const uint8_t cluster = s[13];
  const uint16_t reserved = static_cast<uint16_t>(s[14] | s[15] << 8);
  // The cluster size must be a power of two: 8 & 7 is 0 and passes, 12 & 11 is 8 and fails.
  // Together with the other field checks this keeps boot code that merely starts with a jump from
  // counting as a volume.
  return jump && (bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096) &&
         cluster != 0 && (cluster & (cluster - 1)) == 0 && reserved != 0 && s[16] >= 1 &&
         s[16] <= 4 && (s[21] == 0xF0 || s[21] >= 0xF8);
}

// Called only while in_gap is all false, so a model with a reason has no gap.
GapModel Why(GapModel* m, const char* reason) {
  m->reason = reason;
  return *m;
}

}  // namespace

const char kHeaderUnreadable[] = "LBA 1 or 8 unreadable";
const char* const kVolumeIds[5] = {"CD001", "BEA01", "NSR02", "NSR03", "TEA01"};

uint16_t Crc16(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc) {
  // Inverting on entry and exit lets a result be passed back in as crc: the CRC of a first piece,
  // handed over with the second, gives the CRC of both joined. ShapeArray uses this to go sector
  // by sector.
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

bool OwnedSector(const uint8_t* s) {
  // The CRC covers bytes 0 to 509, link byte included, and is stored high byte first. A change to
  // any of them needs a new Seal.
  return memcmp(s, kMarker, 14) == 0 && Crc16(s, 510) == (s[510] << 8 | s[511]);
}

bool BlankSector(const uint8_t* s) {
  for (size_t i = 1; i < kSector; ++i)
    if (s[i] != s[0]) return false;
  return true;
}

void Seal(uint8_t* s) {
  uint16_t c = Crc16(s, 510);
  s[510] = static_cast<uint8_t>(c >> 8);
  s[511] = static_cast<uint8_t>(c);
}

void MakeOwned(uint8_t* s, uint8_t next) {
  memcpy(s, kMarker, 14);
  s[14] = next;
  Seal(s);
}

const char* LayoutName(Layout layout) {
  switch (layout) {
    case Layout::kBlankDisk:
      return "blank disk";
    case Layout::kMbr:
      return "MBR";
    case Layout::kGpt:
      return "GPT";
    case Layout::kBadGpt:
      return "GPT that does not check";
    case Layout::kNoTable:
      return "no partition table";
    case Layout::kIsoVolume:
      return "ISO 9660 or UDF volume";
    case Layout::kIsoUnread:
      return "LBA 64 unreadable";
  }
  return "?";
}

void ReportGap(uint8_t spt, Layout layout, const uint8_t* in_gap, const GapModel& model) {
  fprintf(stderr, "sectors per track %u; layout %s, rules %s%s%s\n  gap  ", spt, LayoutName(layout),
          LayoutName(model.layout), model.reason != nullptr ? ": " : "",
          model.reason != nullptr ? model.reason : "");
  // Index 0 is unused. Both rows start after seven characters, so the columns of the two maps line
  // up.
  for (int s = 1; s < 64; ++s) fputc(in_gap[s] ? '1' : '.', stderr);
  fprintf(stderr, "\n  rules");
  for (int s = 1; s < 64; ++s) fputc(model.in_gap[s] ? '1' : '.', stderr);
  fputc('\n', stderr);
}

void ArrayPlace(const uint8_t* header, uint64_t* lba, uint64_t* sectors) {
  *lba = Le64(header + 72);
  // The product is taken in 64 bits, where two 32-bit factors and the rounding fit. 128 entries of
  // 128 bytes make 16,384 bytes or 32 sectors; 3 entries make 384 bytes, rounded up to 1 sector.
  const uint64_t bytes = static_cast<uint64_t>(Le32(header + 80)) * Le32(header + 84);
  *sectors = (bytes + kSector - 1) / kSector;
}

namespace {

// Starts with an empty gap and fills in_gap only after the last check of a layout has passed, so
// each early return means no gap.
GapModel TableGap(uint8_t spt, const SectorSource& read) {
  GapModel m{};
  m.layout = Layout::kNoTable;
  uint8_t boot[kSector], header[kSector], s[kSector];
  if (!read(0, boot)) return m;

  const bool signature = boot[510] == 0x55 && boot[511] == 0xAA;
  const bool volume = signature && VolumeBootRecord(boot);
  // Every entry of a table starts with a boot flag of 00h or 80h; other
  // bytes there are code or text, not entries.
  bool flags = true;
  for (int i = 0; i < 4; ++i) flags = flags && (boot[446 + 16 * i] & 0x7F) == 0;
  const bool table = signature && !volume && flags;
  bool protective = false;
  uint64_t lowest = UINT64_MAX;  // the lowest start of a used entry
  for (int i = 0; table && i < 4; ++i) {
    const uint8_t* e = boot + 446 + 16 * i;
    if (e[4] == 0xEE) {
      // An entry without a type or with a length of 0 is unused. A protective entry does not count
      // towards lowest, as its start at LBA 1 would leave a GPT no gap.
      protective = true;
    } else if (e[4] != 0 && Le32(e + 12) != 0 && Le32(e + 8) < lowest) {
      lowest = Le32(e + 8);
    }
  }
  // A track of one sector has no room for a header; a volume boot record
  // makes LBA 1 part of the file system.
  const bool looks = spt >= 2 && !volume;
  // False both when LBA 1 was not looked at and when the read failed; the test for an unreadable
  // header needs looks as well to tell these apart.
  const bool header_read = looks && read(1, header);
  const bool efi = header_read && memcmp(header, "EFI PART", 8) == 0;
  // A table of 4 KiB sectors has its header at byte 4096 (LBA 8 here): its
  // LBAs cannot be read in sectors of 512 bytes. Looked for on the track only.
  const bool look_wide = table && !protective && !efi && spt >= 9;
  const bool wide_read = look_wide && read(8, s);
  const bool wide = wide_read && memcmp(s, "EFI PART", 8) == 0;
  // A boot record whose LBA 1 or 8 cannot be read may belong to a GPT: no
  // gap then, whatever layout the program names.
  if (table && !protective && ((looks && !header_read) || (look_wide && !wide_read))) {
    m.any_layout = true;
    return Why(&m, kHeaderUnreadable);
  }

  if (protective || efi || wide) {
    // Set before the checks, so that a failing one returns this layout; it becomes kGpt only after
    // the array's CRC has matched.
    m.layout = Layout::kBadGpt;
    if (!efi) return Why(&m, "no header at LBA 1");
    const uint32_t size = Le32(header + 12);
    // 92 bytes reach just past the array CRC at offset 88, the last field read here; more than 512
    // would run out of the buffer.
    if (size < 92 || size > kSector) return Why(&m, "header size");
    uint8_t copy[kSector];
    memcpy(copy, header, kSector);
    // The header's CRC is computed with its own field as zero. The copy leaves the original intact
    // for the comparison.
    memset(copy + 16, 0, 4);
    if (Crc32(copy, size) != Le32(header + 16)) return Why(&m, "header CRC");
    const uint32_t entry_size = Le32(header + 84);
    const uint32_t entries = Le32(header + 80);
    if (entry_size == 0 || entry_size % 128 != 0) return Why(&m, "entry size");
    // Set before the size limits, so that the array's place is reported even when the array is
    // then refused.
    m.has_array = true;
    ArrayPlace(header, &m.array_lba, &m.array_sectors);
    if (entries > kMaxEntries || entry_size > kMaxEntrySize) return Why(&m, "array too large");
    // The limits on count and entry size do not bound the product: 65,535 entries of 128 bytes
    // pass both but need 16,384 sectors. This check keeps the buffer below to 1 MiB.
    if (m.array_sectors > kMaxArraySectors) return Why(&m, "array too large");
    // The array lies behind the header, within the reach of 32-bit LBAs
    // (where an array of no entries lies does not matter).
    if (m.array_lba < 2) return Why(&m, "array over the boot record or header");
    if (m.array_sectors != 0 && m.array_lba + m.array_sectors > 0x100000000u)
      return Why(&m, "array beyond 32-bit LBAs");
    std::vector<uint8_t> array(m.array_sectors * kSector);
    for (uint64_t k = 0; k < m.array_sectors; ++k) {
      if (!read(m.array_lba + k, array.data() + k * kSector)) return Why(&m, "array unreadable");
    }
    // Covers exactly the entries; the unused tail of the last sector does not count.
    if (Crc32(array.data(), static_cast<size_t>(entries) * entry_size) != Le32(header + 88))
      return Why(&m, "array CRC");
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* e = array.data() + static_cast<size_t>(i) * entry_size;
      bool used = false;
      // An entry whose 16 type bytes are all zero is unused. The lowest start carries on from the
      // MBR entries, so a used one of those limits the gap too.
      for (int b = 0; b < 16; ++b) used |= e[b] != 0;
      if (used && Le64(e + 32) < lowest) lowest = Le64(e + 32);
    }
    m.layout = Layout::kGpt;
    // Sector t is LBA t - 1, so sectors 1 and 2 are the boot record and the header. With 63
    // sectors, an array of 32 sectors at LBA 2 and a lowest start of 2048, the gap is LBA 34 to
    // 62, sectors 35 to 63.
    for (int t = 3; t <= spt; ++t) {
      const uint64_t lba = static_cast<uint64_t>(t - 1);
      const bool in_array = lba >= m.array_lba && lba - m.array_lba < m.array_sectors;
      m.in_gap[t] = lba < lowest && !in_array;
    }
    return m;
  }

  if (table) {
    m.layout = Layout::kMbr;
    // A lowest start of 63 gives sectors 2 to 63 (LBA 1 to 62); a start of 0 or 1 gives none.
    // Without a used entry lowest is still UINT64_MAX and every sector passes.
    for (int t = 2; t <= spt; ++t) m.in_gap[t] = static_cast<uint64_t>(t - 1) < lowest;
    return m;
  }

  for (int t = 1; t <= spt; ++t) {
    const uint8_t* sec = boot;
    if (t > 1) {
      if (!read(static_cast<uint64_t>(t - 1), s)) return m;
      sec = s;
    }
    // Also a sector whose CRC a cut broke is Morvex's: its marker says so.
    if (!BlankSector(sec) && memcmp(sec, kMarker, 14) != 0) return m;
  }
  m.layout = Layout::kBlankDisk;
  m.in_gap[1] = true;
  for (int t = 2; t <= spt; ++t) m.in_gap[t] = true;
  return m;
}

}  // namespace

GapModel ModelGap(uint8_t spt, const SectorSource& read) {
  GapModel m = TableGap(spt, read);
  bool gap = false;
  for (int t = 1; t < 64; ++t) gap = gap || m.in_gap[t];
  uint8_t s[kSector];
  // LBA 64 is read only when there is a gap to lose. It is byte 32,768, where the volume
  // descriptors of ISO 9660 begin.
  if (!gap || !read(64, s)) return m;
  for (const char* id : kVolumeIds) {
    if (memcmp(s + 1, id, 5) != 0) continue;
    m.layout = Layout::kIsoVolume;
    for (bool& in : m.in_gap) in = false;
    return Why(&m, "an ISO 9660 or UDF volume at LBA 64");
  }
  return m;
}

// Each bit of f switches one step on, and only steps that run take more input. Later steps write
// over earlier ones, so a protective entry can replace an ordinary one.
void ShapeBoot(Reader* in, const SectorAt& at) {
  const uint8_t f = in->Byte();
  uint8_t* b = at(0);
  if (b != nullptr) {
    if (f & 1) {  // four entries with starts inside or near track 0
      for (int i = 0; i < 4; ++i) {
        uint8_t* e = b + 446 + 16 * i;
        const uint8_t type = in->Byte();
        e[0] = type & 0x80;
        // Bit 6 makes the entry unused. EEh has that bit, so a protective entry never comes from
        // this step.
        e[4] = type & 0x40 ? 0 : type;
        Put32(e + 8, in->Byte());
        Put32(e + 12, in->Word());
      }
    }
    if (f & 2) {  // a protective entry
      uint8_t* e = b + 446 + 16 * (in->Byte() & 3);
      e[4] = 0xEE;
      Put32(e + 8, 1);
      Put32(e + 12, 0xFFFFFFFF);
    }
    if (f & 4) {  // a volume boot record
      const uint8_t k = in->Byte();
      b[0] = 0xEB;
      b[2] = 0x90;
      switch (k % 3) {
        case 0:
          b[1] = 0x3C;
          memcpy(b + 3, "MKFS.FAT", 8);
          b[11] = 0;
          b[12] = static_cast<uint8_t>(2 << (k >> 6));  // 512 .. 4096 bytes a sector
          // The fields stay within what VolumeBootRecord accepts: k = 6Ch gives 1024 bytes a
          // sector, 8 sectors a cluster and 4 reserved sectors.
          b[13] = static_cast<uint8_t>(1 << ((k >> 2) & 7));
          b[14] = static_cast<uint8_t>(1 + (k >> 5));
          b[15] = 0;
          b[16] = 2;
          b[21] = 0xF8;
          break;
        case 1:
          b[1] = 0x52;
          memcpy(b + 3, "NTFS    ", 8);
          break;
        case 2:
          b[1] = 0x76;
          memcpy(b + 3, "EXFAT   ", 8);
          break;
      }
    }
    if (f & 8) {  // the signature, and boot flags a table can have
      b[510] = 0x55;
      b[511] = 0xAA;
      for (int i = 0; i < 4; ++i) b[446 + 16 * i] &= 0x80;
    }
  }
  uint8_t* h = at(1);
  if (h != nullptr && (f & 16)) {  // the fields of a GPT header
    memcpy(h, "EFI PART", 8);
    Put32(h + 8, 0x00010000);
    const uint8_t k = in->Byte();
    // Gives 92 to 512, the sizes that TableGap accepts.
    Put32(h + 12, (k & 1) ? 92 + in->Word() % 421 : 92);
    static const uint32_t kSizes[] = {128, 256, 512, 0};
    // The 0 in the table means a size from the input, which may be one that the rules refuse.
    const uint32_t size = kSizes[(k >> 1) & 3] != 0 ? kSizes[(k >> 1) & 3] : in->Word();
    Put32(h + 84, size);
    uint32_t count = 128;
    switch ((k >> 3) & 3) {
      case 1:
        count = in->Byte();
        break;
      case 2:
        count = 0;
        break;
      case 3:
        count = Word32(in);
        break;
    }
    Put32(h + 80, count);
    // LBA 2 lies right behind the header and 2048 is off the track; one input byte gives 0 to 255,
    // on or near it, and the last case any 64-bit value.
    uint64_t lba = 2;
    switch ((k >> 5) & 3) {
      case 1:
        lba = 2048;
        break;
      case 2:
        lba = in->Byte();
        break;
      case 3:
        lba = Word32(in);
        lba |= static_cast<uint64_t>(Word32(in)) << 32;
        break;
    }
    Put64(h + 72, lba);
    Put64(h + 24, 1);
    Put64(h + 40, 34);
  }
}

// The order matters: entries first, then the array's CRC, then the header's, which covers the
// array's CRC field. The bit flips come last, so that they can break a CRC that was just made to
// match.
void ShapeArray(Reader* in, const SectorAt& at) {
  const uint8_t f = in->Byte();
  uint8_t* h = at(1);
  if (h == nullptr) return;
  uint64_t lba = 0, sectors = 0;
  ArrayPlace(h, &lba, &sectors);
  const uint32_t entry_size = Le32(h + 84), entries = Le32(h + 80);
  // With a multiple of 128, an entry starts at 0, 128, 256 or 384 in its sector, so the 48 bytes
  // written below never cross its end.
  if ((f & 1) && entry_size % 128 == 0) {  // used entries with small starts
    const int k = in->Byte() % 5;
    for (uint32_t i = 0; i < static_cast<uint32_t>(k) && i < entries && entry_size != 0; ++i) {
      const uint64_t offset = static_cast<uint64_t>(i) * entry_size;
      uint8_t* e = at(lba + offset / kSector);
      if (e == nullptr) continue;
      e += offset % kSector;
      // An input byte of 0 leaves the type zero and the entry unused.
      memset(e, in->Byte(), 16);
      memset(e + 16, static_cast<int>(i + 1), 16);
      const uint64_t start = in->Byte();
      Put64(e + 32, start);
      Put64(e + 40, start + in->Word());
    }
  }
  if ((f & 2) && sectors <= kMaxArraySectors) {  // the array's CRC
    uint32_t crc = 0;
    uint64_t left = static_cast<uint64_t>(entries) * entry_size;
    bool whole = true;
    // A sector the disk does not have leaves the stored CRC as it was. An array of no entries gets
    // 0, which is also what Crc32 returns for no bytes.
    for (uint64_t k = 0; k < sectors && whole; ++k) {
      const uint8_t* s = at(lba + k);
      whole = s != nullptr;
      if (whole) crc = Crc32(s, left < kSector ? left : kSector, crc);
      left -= left < kSector ? left : kSector;
    }
    if (whole) Put32(h + 88, crc);
  }
  if (f & 4) {  // the header's CRC
    const uint32_t size = Le32(h + 12);
    // Zeroed first because the CRC counts its own field as zero. A size beyond the sector leaves
    // the 0 in place.
    Put32(h + 16, 0);
    if (size <= kSector) Put32(h + 16, Crc32(h, size));
  }
  // The flip may also hit bytes behind the header's stated size, where its CRC still matches.
  if (f & 8) h[in->Word() % kSector] ^= static_cast<uint8_t>(1 << (in->Byte() & 7));
  if ((f & 16) && sectors != 0) {
    uint8_t* s = at(lba + in->Byte() % sectors);
    if (s != nullptr) s[in->Word() % kSector] ^= 1;
  }
}

// The low two bits of c choose the kind. Input that runs out leaves the rest of the sector at its
// fill value.
void InputSector(Reader* in, uint8_t* s) {
  const uint8_t c = in->Byte();
  switch (c & 3) {
    case 0:
      memset(s, in->Byte(), kSector);
      break;
    case 1:
      memset(s, 0, kSector);
      MakeOwned(s, in->Byte());
      break;
    case 2: {
      memset(s, 0, kSector);
      std::string raw = in->Bytes(kSector);
      memcpy(s, raw.data(), raw.size());
      break;
    }
    case 3: {
      memset(s, in->Byte(), kSector);
      std::string raw = in->Bytes(in->Byte());
      // The upper six bits of c place the piece at 0 to 504 in steps of 8. At 504 only 8 bytes of
      // room remain, and a longer piece is cut to them.
      const size_t at_offset = (c >> 2) * 8u;
      const size_t room = kSector - at_offset;
      memcpy(s + at_offset, raw.data(), raw.size() < room ? raw.size() : room);
      break;
    }
  }
}

}  // namespace fuzz
