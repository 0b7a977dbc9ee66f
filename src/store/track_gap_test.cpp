#include "store/track_gap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "store/track_scan.h"
#include "testkit.h"
#include "track_testing.h"

namespace morvex {
namespace {

// A disk of 4096 sectors in memory, read by LBA; a read beyond its end or of
// the sector fail_lba fails.
struct FakeDisk {
  std::string image = testkit::BlankImage(4096);
  int fail_lba = -1;
  DiskStatus fail_status = 0x04;  // of the read of fail_lba
  std::vector<uint32_t> reads;

  static bool Read(void* context, uint32_t lba, uint8_t* buffer, DiskStatus* status) {
    FakeDisk* d = static_cast<FakeDisk*>(context);
    d->reads.push_back(lba);
    if (static_cast<int64_t>(lba) == d->fail_lba) {
      *status = d->fail_status;
      return false;
    }
    if ((lba + 1) * 512ull > d->image.size()) {
      *status = 0x04;
      return false;
    }
    std::copy(d->image.begin() + lba * 512, d->image.begin() + (lba + 1) * 512, buffer);
    return true;
  }
  void Set(uint32_t lba, const std::string& bytes) {
    testkit::SetSector(&image, static_cast<int>(lba + 1), bytes);
  }
  // Byte at of LBA lba changed, the rest kept.
  void Flip(uint32_t lba, size_t at) { image[lba * 512 + at] ^= 0x01; }
};

// The gap as sector text ("2-63"), and the sectors a holder has.
std::string Sectors(const TrackGap&, const uint8_t* flags, uint8_t value) {
  SectorList list;
  for (int s = 1; s < 64; ++s) {
    if (flags[s] == value) list.Append(static_cast<uint8_t>(s));
  }
  return tracktest::Str(SectorListText(list));
}

const char* Name(TrackLayout l) {
  switch (l) {
    case TrackLayout::kBlankDisk:
      return "blank";
    case TrackLayout::kMbr:
      return "mbr";
    case TrackLayout::kGpt:
      return "gpt";
    case TrackLayout::kBadGpt:
      return "bad gpt";
    case TrackLayout::kNoTable:
      return "no table";
    case TrackLayout::kIsoVolume:
      return "iso";
    case TrackLayout::kIsoUnread:
      return "iso unknown";
  }
  return "?";
}

std::string Boot(uint32_t start, uint8_t type = 0x0C) {
  std::string mbr = testkit::MasterBootRecord(start, 100000, 255, 63);
  mbr[446 + 4] = static_cast<char>(type);
  return mbr;
}

std::string FatBootSector() {
  std::string s(512, '\0');
  s[0] = static_cast<char>(0xEB);
  s[1] = 0x3C;
  s[2] = static_cast<char>(0x90);
  s.replace(3, 8, "mkfs.fat");
  s[11] = 0x00;  // 512 bytes a sector
  s[12] = 0x02;
  s[13] = 4;  // sectors a cluster
  s[14] = 1;  // reserved
  s[16] = 2;  // FATs
  s[21] = static_cast<char>(0xF8);
  s[510] = 0x55;
  s[511] = static_cast<char>(0xAA);
  // Boot code where a boot record keeps its entries: a "partition" at 0.
  for (int i = 446; i < 510; ++i) s[i] = static_cast<char>(i * 7);
  return s;
}

// A volume descriptor of ISO 9660 or UDF: its type byte, the identifier at
// offset 1 and version 1 (the rest as mkisofs leaves a terminator).
std::string VolumeDescriptor(const char* id, uint8_t type = 0xFF) {
  std::string s(512, '\0');
  s[0] = static_cast<char>(type);
  s.replace(1, 5, id);
  s[6] = 1;
  return s;
}

TEST(TrackGapTest, Crc32CheckValue) {
  EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>("123456789"), 9), 0xCBF43926u);
  uint32_t part = Crc32(0, reinterpret_cast<const uint8_t*>("1234"), 4);
  EXPECT_EQ(Crc32(part, reinterpret_cast<const uint8_t*>("56789"), 5), 0xCBF43926u);
  EXPECT_EQ(testkit::Crc32("123456789"), 0xCBF43926u);
}

TEST(TrackGapTest, LayoutsAndTheirGaps) {
  using testkit::GptLayout;
  struct Case {
    const char* name;
    std::function<void(FakeDisk*)> make;
    TrackLayout layout;
    const char* gap;
    const char* table;      // sectors held by the table
    const char* partition;  // sectors held by a partition
  } cases[] = {
      {"blank disk, zeros", [](FakeDisk*) {}, TrackLayout::kBlankDisk, "1-63", "", ""},
      {"blank disk, F6h", [](FakeDisk* d) { std::fill(d->image.begin(), d->image.end(), '\xF6'); },
       TrackLayout::kBlankDisk, "1-63", "", ""},
      {"blank disk with Morvex's own sectors",
       [](FakeDisk* d) {
         d->Set(0, testkit::OwnedSector(1, ""));
         d->Set(40, testkit::OwnedSector(41, "x"));
       },
       TrackLayout::kBlankDisk, "1-63", "", ""},
      {"no 55AA, a superblock in sector 3",
       [](FakeDisk* d) { d->Set(2, std::string(100, 'S') + std::string(412, '\0')); },
       TrackLayout::kNoTable, "", "", ""},
      {"FAT boot sector, the rest blank", [](FakeDisk* d) { d->Set(0, FatBootSector()); },
       TrackLayout::kNoTable, "", "", ""},
      {"NTFS name at offset 3",
       [](FakeDisk* d) {
         std::string s = Boot(2048);
         s.replace(3, 8, "NTFS    ");
         d->Set(0, s);
       },
       TrackLayout::kNoTable, "", "", ""},
      {"exFAT name at offset 3",
       [](FakeDisk* d) {
         std::string s = Boot(2048);
         s.replace(3, 8, "EXFAT   ");
         d->Set(0, s);
       },
       TrackLayout::kNoTable, "", "", ""},
      {"55AA, no parameter block, text where the entries would be",
       [](FakeDisk* d) {
         std::string s = Boot(2048);
         s.replace(446, 64, std::string(64, 'R'));
         d->Set(0, s);
       },
       TrackLayout::kNoTable, "", "", ""},
      {"MBR with 55AA and no entries",
       [](FakeDisk* d) {
         std::string s(512, '\0');
         s[0] = 0x33;
         s[510] = 0x55;
         s[511] = static_cast<char>(0xAA);
         d->Set(0, s);
       },
       TrackLayout::kMbr, "2-63", "", ""},
      {"MBR, partition at 63", [](FakeDisk* d) { d->Set(0, Boot(63)); }, TrackLayout::kMbr, "2-63",
       "", ""},
      {"MBR, partition at 2048", [](FakeDisk* d) { d->Set(0, Boot(2048)); }, TrackLayout::kMbr,
       "2-63", "", ""},
      {"MBR, partition at 32", [](FakeDisk* d) { d->Set(0, Boot(32)); }, TrackLayout::kMbr, "2-32",
       "", "33-63"},
      {"MBR, entry starting at 0", [](FakeDisk* d) { d->Set(0, Boot(0, 0x17)); }, TrackLayout::kMbr,
       "", "", "1-63"},
      {"MBR, empty type and empty count claim nothing",
       [](FakeDisk* d) {
         std::string s = Boot(10, 0x00);
         std::string e = testkit::MasterBootRecord(20, 0, 255, 63);  // count 0
         s.replace(446 + 16, 16, e.substr(446, 16));
         d->Set(0, s);
       },
       TrackLayout::kMbr, "2-63", "", ""},
      {"MBR without EEh, \"EFI PART\" at byte 4096",
       [](FakeDisk* d) {
         d->Set(0, Boot(2048));
         d->Set(8, "EFI PART" + std::string(504, '\0'));
       },
       TrackLayout::kBadGpt, "", "", ""},
      {"GPT, array at 2, partition at 2048",
       [](FakeDisk* d) { testkit::PutGpt(&d->image, GptLayout{}); }, TrackLayout::kGpt, "35-63",
       "2-34", ""},
      {"GPT, BIOS boot partition at 34",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{2, 128, 128, {2048, 34}});
       },
       TrackLayout::kGpt, "", "2-34", "35-63"},
      {"GPT, array beyond track 0",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{2048, 128, 128, {2080}});
       },
       TrackLayout::kGpt, "3-63", "2", ""},
      {"GPT, array of 4 entries of 256 bytes",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{2, 4, 256, {40}});
       },
       TrackLayout::kGpt, "5-40", "2-4", "41-63"},
      {"GPT, hybrid MBR entry at 45",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{});
         std::string mbr = testkit::SectorOf(d->image, 1);
         std::string e = Boot(45);
         mbr.replace(446 + 16, 16, e.substr(446, 16));
         d->Set(0, mbr);
       },
       TrackLayout::kGpt, "35-45", "2-34", "46-63"},
      {"GPT header, no boot record signature",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{});
         d->Set(0, std::string(512, '\0'));
       },
       TrackLayout::kGpt, "35-63", "2-34", ""},
      {"GPT, header CRC wrong",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{});
         d->Flip(1, 40);
       },
       TrackLayout::kBadGpt, "", "", ""},
      {"GPT, entry array CRC wrong",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{});
         d->Flip(20, 7);  // a blank slot of the array written by someone
       },
       TrackLayout::kBadGpt, "", "", ""},
      {"GPT, array beyond the end of the disk",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{4090, 128, 128, {40}});
       },
       TrackLayout::kBadGpt, "", "", ""},
      {"GPT, entry size not a multiple of 128",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{2, 128, 100, {2048}});
       },
       TrackLayout::kBadGpt, "", "", ""},
      {"EEh entry, no header",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{});
         d->Set(1, std::string(512, '\0'));
       },
       TrackLayout::kBadGpt, "", "", ""},
      {"EEh entry, \"EFI PART\" at byte 4096 (4 KiB sectors)",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{});
         d->Set(8, testkit::SectorOf(d->image, 2));
         d->Set(1, std::string(512, '\0'));
       },
       TrackLayout::kBadGpt, "", "", ""},
      // An ISO 9660 or UDF volume has its descriptors at byte 32,768 and
      // covers the system area in front of them with its checksums, whatever
      // table fronts it.
      {"ISO 9660, system area blank", [](FakeDisk* d) { d->Set(64, VolumeDescriptor("CD001", 1)); },
       TrackLayout::kIsoVolume, "", "", ""},
      {"ISO 9660 behind an MBR, partition at 2048",
       [](FakeDisk* d) {
         d->Set(0, Boot(2048));
         d->Set(64, VolumeDescriptor("CD001", 1));
       },
       TrackLayout::kIsoVolume, "", "", ""},
      {"ISO 9660 behind a GPT",
       [](FakeDisk* d) {
         testkit::PutGpt(&d->image, GptLayout{});
         d->Set(64, VolumeDescriptor("CD001", 1));
       },
       TrackLayout::kIsoVolume, "", "", ""},
      {"UDF, extended area begins", [](FakeDisk* d) { d->Set(64, VolumeDescriptor("BEA01", 0)); },
       TrackLayout::kIsoVolume, "", "", ""},
      {"UDF 2.01 descriptor", [](FakeDisk* d) { d->Set(64, VolumeDescriptor("NSR03", 0)); },
       TrackLayout::kIsoVolume, "", "", ""},
      {"UDF 1.02 descriptor", [](FakeDisk* d) { d->Set(64, VolumeDescriptor("NSR02", 0)); },
       TrackLayout::kIsoVolume, "", "", ""},
      {"UDF, extended area ends", [](FakeDisk* d) { d->Set(64, VolumeDescriptor("TEA01", 0)); },
       TrackLayout::kIsoVolume, "", "", ""},
      {"identifier at offset 0, not 1",
       [](FakeDisk* d) {
         std::string s(512, '\0');
         s.replace(0, 5, "CD001");
         d->Set(64, s);
       },
       TrackLayout::kBlankDisk, "1-63", "", ""},
      {"identifier at LBA 63", [](FakeDisk* d) { d->Set(63, VolumeDescriptor("CD001", 1)); },
       TrackLayout::kBlankDisk, "1-63", "", ""},
      {"identifier in a partition at 2048",
       [](FakeDisk* d) {
         d->Set(0, Boot(2048));
         d->Set(2048 + 64, VolumeDescriptor("CD001", 1));
       },
       TrackLayout::kMbr, "2-63", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisk d;
    c.make(&d);
    TrackGap gap;
    FindTrackGap(63, FakeDisk::Read, &d, &gap);
    EXPECT_STREQ(Name(gap.Layout), Name(c.layout));
    EXPECT_EQ(Sectors(gap, gap.InGap, 1), c.gap);
    if (gap.Layout == TrackLayout::kMbr || gap.Layout == TrackLayout::kGpt) {
      EXPECT_EQ(Sectors(gap, gap.Holder, kHeldByTable), c.table);
      EXPECT_EQ(Sectors(gap, gap.Holder, kHeldByPartition), c.partition);
    }
  }
}

TEST(TrackGapTest, ShortTracksUnreadableSectorsAndSectorOne) {
  // A track of 17 sectors: nothing above it is in the gap or read for it.
  FakeDisk d;
  d.Set(0, Boot(2048));
  TrackGap gap;
  FindTrackGap(17, FakeDisk::Read, &d, &gap);
  EXPECT_EQ(Sectors(gap, gap.InGap, 1), "2-17");
  EXPECT_EQ(GapSize(gap), 16);
  FakeDisk blank;
  FindTrackGap(17, FakeDisk::Read, &blank, &gap);
  EXPECT_EQ(Sectors(gap, gap.InGap, 1), "1-17");
  for (uint32_t lba : blank.reads) EXPECT_TRUE(lba < 17u || lba == 64u) << lba;

  // Where an ISO volume would keep its descriptors is read only when the
  // table leaves a gap. A disk too small for LBA 64 holds no such volume; a
  // read error there may hide one: no gap.
  FakeDisk fat;
  fat.Set(0, FatBootSector());
  fat.Set(64, VolumeDescriptor("CD001", 1));
  FindTrackGap(63, FakeDisk::Read, &fat, &gap);
  EXPECT_EQ(gap.Layout, TrackLayout::kNoTable);
  EXPECT_EQ(std::count(fat.reads.begin(), fat.reads.end(), 64u), 0);
  FakeDisk small;
  small.image.resize(64 * 512);
  FindTrackGap(63, FakeDisk::Read, &small, &gap);
  EXPECT_EQ(gap.Layout, TrackLayout::kBlankDisk);
  EXPECT_EQ(GapSize(gap), 63);
  EXPECT_EQ(std::count(small.reads.begin(), small.reads.end(), 64u), 1);
  FakeDisk failing;
  failing.Set(0, Boot(2048));
  failing.fail_lba = 64;
  failing.fail_status = 0x20;  // controller failure
  FindTrackGap(63, FakeDisk::Read, &failing, &gap);
  EXPECT_EQ(gap.Layout, TrackLayout::kIsoUnread);
  EXPECT_EQ(GapSize(gap), 0);

  // A boot record that cannot be read leaves no gap; so does a blank track
  // with one sector that cannot be read.
  FakeDisk unreadable;
  unreadable.fail_lba = 0;
  FindTrackGap(63, FakeDisk::Read, &unreadable, &gap);
  EXPECT_EQ(gap.Layout, TrackLayout::kNoTable);
  EXPECT_EQ(GapSize(gap), 0);
  FakeDisk hole;
  hole.fail_lba = 30;
  FindTrackGap(63, FakeDisk::Read, &hole, &gap);
  EXPECT_EQ(GapSize(gap), 0);

  // A boot record without a protective entry whose LBA 1 or LBA 8 cannot be
  // read may front a GPT (an ISO hybrid writes no EEh entry): no gap, or the
  // blank slots of its array would look free.
  for (int fail : {1, 8}) {
    FakeDisk gpt;
    testkit::PutGpt(&gpt.image, testkit::GptLayout{2, 128, 128, {2048}});
    gpt.Set(0, Boot(2048));
    gpt.fail_lba = fail;
    FindTrackGap(63, FakeDisk::Read, &gpt, &gap);
    EXPECT_EQ(gap.Layout, TrackLayout::kBadGpt) << "LBA " << fail;
    EXPECT_EQ(GapSize(gap), 0) << "LBA " << fail;
  }

  // Zero sectors: nothing read, nothing in the gap.
  FakeDisk none;
  FindTrackGap(0, FakeDisk::Read, &none, &gap);
  EXPECT_TRUE(none.reads.empty());
  EXPECT_EQ(GapSize(gap), 0);
}

// The scan on a memory disk: owned sectors and free ones lie in the gap;
// sectors outside it that look like Morvex's belong to what holds them.
class GapScanTest : public tracktest::MemoryTrackTest {};

TEST_F(GapScanTest, SectorsOutsideTheGapThatLookOwnedAreLeftAlone) {
  // A GUID partition table whose blank array slots an older PUT wrote over:
  // the array no longer checks, so nothing is free and there is no item.
  std::string image(disk_.bytes.begin(), disk_.bytes.end());
  testkit::PutGpt(&image, testkit::GptLayout{2, 128, 128, {63 * 16}});
  std::copy(image.begin(), image.end(), disk_.bytes.begin());
  PlaceItem({10, 11}, std::string(600, 'q'), 1, 2);
  morvex::TrackInfo info = Scan();
  EXPECT_EQ(info.Gap.Layout, morvex::TrackLayout::kBadGpt);
  EXPECT_TRUE(info.Owned.Empty());
  EXPECT_EQ(tracktest::Str(SectorListText(info.Outside)), "10,11");
  EXPECT_FALSE(info.HeaderValid);
  EXPECT_TRUE(info.Free.Empty());
  EXPECT_TRUE(RoomSectors(info).Empty());

  // A partition inside track 0 and a chain from the gap into it: the part
  // in the gap is owned, but no item; the gap in front of the partition is
  // the room.
  UseTrack(63);
  SetSector(1, testkit::MasterBootRecord(32, 1000, 16, 63));
  PlaceItem({40, 2}, std::string(600, 'r'), 1, 2);
  info = Scan();
  EXPECT_EQ(tracktest::Str(SectorListText(info.Owned)), "2");
  EXPECT_EQ(tracktest::Str(SectorListText(info.Outside)), "40");
  EXPECT_FALSE(info.HeaderValid);
  EXPECT_EQ(tracktest::Str(SectorListText(info.Free)), "3-32");
  EXPECT_EQ(tracktest::Str(SectorListText(RoomSectors(info))), "2-32");
}

TEST_F(GapScanTest, EntryArrayBehindTrackZeroIsReadAtItsChsAddress) {
  // 16 heads x 63 sectors: LBA 2048 is cylinder 2, head 0, sector 33.
  std::string image(disk_.bytes.begin(), disk_.bytes.end());
  testkit::PutGpt(&image, testkit::GptLayout{2048, 128, 128, {2100}});
  std::copy(image.begin(), image.end(), disk_.bytes.begin());
  morvex::TrackInfo info = Scan();
  EXPECT_EQ(info.Gap.Layout, morvex::TrackLayout::kGpt);
  EXPECT_EQ(tracktest::Str(SectorListText(info.Free)), "3-63");
  // The same array on a disk too small for it does not check.
  UseTrack(63);
  disk_.bytes.resize(2000 * testkit::kSector);
  image.resize(2000 * testkit::kSector);
  std::copy(image.begin(), image.end(), disk_.bytes.begin());
  info = Scan();
  EXPECT_EQ(info.Gap.Layout, morvex::TrackLayout::kBadGpt);
  EXPECT_TRUE(info.Free.Empty());
}

}  // namespace
}  // namespace morvex
