#include "store/track_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "nls/catalogue.h"
#include "seams/disks.h"
#include "seams/fault_plan.h"
#include "store/track_testing.h"
#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;

constexpr uint8_t kDrive = 0x80;

Text List(std::initializer_list<int> values) {
  Text t;
  for (int v : values) t.Append(static_cast<uint8_t>(v));
  return t;
}

std::string Numbers(const Text& list) {
  std::string s;
  for (int i = 1; i <= list.Length(); ++i) s += (i > 1 ? " " : "") + std::to_string(list.At(i));
  return s;
}

// Messages read "[n]" or "[n %i]" with the count in place of %i.
class TestLanguage : public ::testing::Environment {
 public:
  void SetUp() override {
    LoadNlsFiles(Text(MORVEX_SOURCE_DIR "/tests/data/STATE_TT.NLS"),
                 Text(MORVEX_SOURCE_DIR "/tests/data/MorvexTT.NLS"));
  }
};
const auto* const kLanguage = ::testing::AddGlobalTestEnvironment(new TestLanguage);

// --- The chain ------------------------------------------------------------------

struct ChainCase {
  const char* name;
  int sectors;               // entries of the links table
  std::map<int, int> links;  // owned sector -> its NextSector
  std::string heads, tails;  // of SplitChainEnds
  std::string message;       // empty: the chain is valid
  std::string order;         // after a valid chain
};

TEST(ChainTest, Table) {
  const ChainCase cases[] = {
      {"no table", 0, {}, "", "", "", ""},
      {"no owned sector", 63, {}, "", "", "", ""},
      {"one sector naming itself", 63, {{5, 5}}, "", "5", "", "5"},
      {"a chain of four",
       63,
       {{60, 61}, {61, 62}, {62, 63}, {63, 63}},
       "60",
       "63",
       "",
       "60 61 62 63"},
      {"a chain against data order",
       63,
       {{9, 4}, {4, 30}, {30, 2}, {2, 2}},
       "9",
       "2",
       "",
       "9 4 30 2"},
      {"two one-sector items", 63, {{2, 2}, {5, 5}}, "", "2 5", "[56263 0]", ""},
      {"two chains", 63, {{2, 3}, {3, 3}, {5, 6}, {6, 6}}, "2 5", "3 6", "[56263 2]", ""},
      {"a closed loop", 63, {{2, 3}, {3, 2}}, "", "", "[56263 0]", ""},
      {"a second sector joining the chain",
       63,
       {{2, 3}, {3, 4}, {4, 4}, {9, 3}},
       "2 9",
       "4",
       "[56263 2]",
       ""},
      {"one head, two tails", 63, {{2, 3}, {3, 3}, {4, 4}}, "2", "3 4", "[56264 2]", ""},
      {"a head without a tail", 63, {{2, 3}, {3, 4}, {4, 3}}, "2", "", "[56264 0]", ""},
      {"a link to a sector no longer owned", 63, {{2, 3}, {4, 4}}, "2", "4", "[52846]", ""},
      {"a link beyond the track", 63, {{2, 70}, {5, 5}}, "2", "5", "[52846]", ""},
      {"a link beyond a short track", 17, {{2, 18}, {5, 5}}, "2", "5", "[52846]", ""},
      {"a walk into a loop", 63, {{2, 3}, {3, 4}, {4, 3}, {6, 6}}, "2", "6", "[52846]", ""},
      {"a loop the walk never reaches",
       63,
       {{2, 3}, {3, 3}, {7, 8}, {8, 7}},
       "2",
       "3",
       "[56265 2]",
       ""},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    Text links;
    for (int s = 1; s <= c.sectors; ++s) {
      auto it = c.links.find(s);
      links.Append(static_cast<uint8_t>(it == c.links.end() ? 0 : it->second));
    }
    SectorList heads = List({99}), tails = List({99});
    SplitChainEnds(links, &heads, &tails);
    EXPECT_EQ(Numbers(heads), c.heads);
    EXPECT_EQ(Numbers(tails), c.tails);
    Text message = "stale";
    SectorList order = List({99});
    bool ok = ValidateChain(links, &message, &order);
    EXPECT_EQ(ok, c.message.empty());
    EXPECT_EQ(Str(message), c.message);
    if (ok) {
      EXPECT_EQ(Numbers(order), c.order);
    }
  }
}

// --- Sector lists -----------------------------------------------------------------

TEST(SectorListTest, Validate) {
  struct Case {
    Text list;
    uint8_t sectors;
    std::string message;  // empty: valid
  } cases[] = {
      {List({5, 5, 99}), 63, "[52846]"},
      {List({99, 5, 5}), 63, "[21577 63]"},
      {List({1}), 63, ""},
      {List({}), 63, ""},
      {List({63, 2, 62}), 63, ""},
      {List({0}), 63, "[21577 63]"},
      {List({64}), 63, "[21577 63]"},
      {List({17, 18}), 17, "[21577 17]"},
      {List({3, 4, 3, 0}), 17, "[52846]"},  // the first offending entry decides
      {List({1}), 0, "[21577 0]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Numbers(c.list) + " on " + std::to_string(c.sectors));
    Text message = "stale";
    EXPECT_EQ(ValidateSectorList(c.list, c.sectors, &message), c.message.empty());
    EXPECT_EQ(Str(message), c.message);
  }
}

TEST(SectorListTest, TextAndSuffix) {
  struct Case {
    Text list;
    const char* text;
  } cases[] = {
      {List({}), ""},
      {List({5}), "5"},
      {List({2, 3}), "2,3"},
      {List({3, 2}), "3,2"},
      {List({2, 3, 4}), "2-4"},
      {List({2, 3, 4, 6, 7, 9, 10, 11, 12, 20}), "2-4,6,7,9-12,20"},
      {List({9, 8, 7, 5, 4, 2}), "9-7,5,4,2"},
      {List({63, 62, 61, 60, 2, 3, 4}), "63-60,2-4"},
      {List({1, 2, 1, 2, 3}), "1,2,1-3"},
      {List({1, 2, 3, 2, 1}), "1-3,2,1"},
      {List({2, 4, 6}), "2,4,6"},
      {List({7, 7, 7}), "7,7,7"},
      {List({255, 254, 253, 100}), "255-253,100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Numbers(c.list));
    EXPECT_EQ(Str(SectorListText(c.list)), c.text);
    EXPECT_EQ(Str(SectorListSuffix(c.list)), c.list.Empty() ? "" : std::string(": ") + c.text);
  }
}

// --- The scan ----------------------------------------------------------------------

constexpr uint32_t kCreated = 0x5A2F53CA;
constexpr uint32_t kUpdated = 0x5A624083;

// Bytes 0..509 as given (zero-filled) and their CRC behind them.
std::string Sealed(std::string first) {
  first.resize(510, '\0');
  uint16_t crc = testkit::Crc16(first);
  return first + static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
}

std::string Flipped(std::string s, size_t at) {
  s[at] = static_cast<char>(s[at] ^ 0x01);
  return s;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seams::ResetDisks();
    Resize(63);
    SetSector(1, testkit::MasterBootRecord(63, 63 * 16 - 63, 16, 63));
    seams::AttachMemoryDisk(kDrive, &disk_);
  }
  void TearDown() override { seams::ResetDisks(); }

  // One track of spt sectors and one more sector behind it.
  void Resize(int spt) {
    disk_.sectors_per_track = static_cast<uint8_t>(spt);
    disk_.heads = 1;
    disk_.bytes.assign(static_cast<size_t>(spt + 1) * 512, 0);
  }
  void SetSector(int s, const std::string& bytes) {
    std::string b = bytes;
    b.resize(512, '\0');
    std::copy(b.begin(), b.end(), disk_.bytes.begin() + (s - 1) * 512);
  }
  // The first sector of an item with data.
  void PutItem(int s, int next, const std::string& data) {
    SetSector(s, testkit::OwnedSector(static_cast<uint8_t>(next),
                                      testkit::ItemHeaderBytes(kCreated, kUpdated, data) + data));
  }
  // An item of data along chain (first sector first).
  void PlaceItem(const std::vector<int>& chain, const std::string& data, uint32_t created,
                 uint32_t updated) {
    std::vector<std::string> sectors = tracktest::ItemSectors(chain, data, created, updated);
    for (size_t i = 0; i < chain.size(); ++i) SetSector(chain[i], sectors[i]);
  }
  bool Scan() {
    status_ = 0x5A;
    FillBytes(&info_, 0xEE, sizeof info_);
    return ScanTrack(kDrive, &info_, &status_);
  }
  std::vector<int> Lba(int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  }
  // The reads of the scan proper; the gap's reads of the boot record and a
  // partition table come after them.
  std::vector<int> ScanReads(size_t n) const {
    return std::vector<int>(disk_.reads.begin(),
                            disk_.reads.begin() + std::min(n, disk_.reads.size()));
  }
  bool HeaderIsZero() const {
    ItemHeader zero;
    FillBytes(&zero, 0, sizeof zero);
    return EqualBytes(&info_.Header, &zero, sizeof zero);
  }

  seams::MemoryDisk disk_;
  TrackInfo info_;
  DiskStatus status_ = 0;
};

TEST_F(ScanTest, TrackWithoutItem) {
  SetSector(9, std::string(512, '\xF6'));
  SetSector(10, std::string(511, '\xF6') + "x");  // foreign
  ASSERT_TRUE(Scan());
  EXPECT_EQ(status_, 0x5A) << "status untouched on success";
  EXPECT_EQ(info_.Drive, kDrive);
  EXPECT_EQ(info_.SectorSize, 512);
  EXPECT_EQ(info_.MbrSignature, 0xAA55);
  EXPECT_EQ(info_.Links.Length(), 63);
  EXPECT_EQ(Str(info_.Links), std::string(63, '\0'));
  EXPECT_TRUE(info_.Owned.Empty());
  EXPECT_EQ(Str(SectorListText(info_.Free)), "2-9,11-63");
  EXPECT_TRUE(info_.ChainError.Empty());
  EXPECT_TRUE(info_.ChainOrder.Empty());
  EXPECT_FALSE(info_.HeaderValid);
  EXPECT_TRUE(HeaderIsZero());
  EXPECT_EQ(ScanReads(3), (std::vector<int>{0, 1, 8}))
      << "the boot record, LBA 1 and byte 4096 for the gap";
  EXPECT_EQ(std::vector<int>(disk_.reads.begin() + 3, disk_.reads.end()), Lba(0, 62))
      << "then every sector once, in order";
}

TEST_F(ScanTest, OneSectorItemAndItsHeader) {
  PutItem(63, 63, "B");
  ASSERT_TRUE(Scan());
  EXPECT_EQ(Numbers(info_.Owned), "63");
  EXPECT_EQ(info_.Links.At(63), 63);
  EXPECT_EQ(Numbers(info_.ChainOrder), "63");
  EXPECT_TRUE(info_.ChainError.Empty());
  ASSERT_TRUE(info_.HeaderValid);
  EXPECT_EQ(info_.Header.HeaderSize, 16);
  EXPECT_EQ(info_.Header.Created, kCreated);
  EXPECT_EQ(info_.Header.Updated, kUpdated);
  EXPECT_EQ(info_.Header.DataLength, 1);
  EXPECT_EQ(info_.Header.DataCrc, testkit::Crc16("B"));
  EXPECT_EQ(Str(SectorListText(info_.Free)), "2-62");
  // The gap's reads, the track, then the head sector again for its header,
  // and the chain for its data.
  std::vector<int> reads = {0, 1, 8};
  for (int lba : Lba(0, 62)) reads.push_back(lba);
  reads.insert(reads.end(), {62, 62});
  EXPECT_EQ(disk_.reads, reads);
}

TEST_F(ScanTest, ChainReadsTheHeaderFromItsHead) {
  PutItem(60, 61, std::string(479, 'a'));
  SetSector(61, testkit::OwnedSector(62, std::string(495, 'b')));
  SetSector(62, testkit::OwnedSector(63, std::string(495, 'c')));
  SetSector(63, testkit::OwnedSector(63, "d"));
  ASSERT_TRUE(Scan());
  EXPECT_EQ(Numbers(info_.ChainOrder), "60 61 62 63");
  EXPECT_TRUE(info_.HeaderValid);
  EXPECT_EQ(info_.Header.DataLength, 479);
  // Behind the gap and the track the head for its header, then the chain
  // for its data (the head holds all 479 bytes).
  EXPECT_EQ(std::vector<int>(disk_.reads.begin() + 66, disk_.reads.end()),
            (std::vector<int>{59, 59, 60, 61, 62}));
}

TEST_F(ScanTest, OutsideContentIsSortedNotTrusted) {
  struct Case {
    const char* name;
    std::string sector;  // put in sector 20
    bool owned, free;
  } cases[] = {
      {"marker and CRC", testkit::OwnedSector(20, ""), true, false},
      {"marker, CRC wrong", Flipped(testkit::OwnedSector(20, ""), 511), false, false},
      {"marker, link changed", Flipped(testkit::OwnedSector(20, ""), 14), false, false},
      {"marker in capitals, CRC right", Sealed("USED BY MORVEX\x14"), false, false},
      {"marker and CRC, the rest all equal", Sealed("used by MORVEX"), true, false},
      {"all FFh", std::string(512, '\xFF'), false, true},
      {"all 00h but the CRC place", std::string(510, '\0') + "\x12\x34", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSector(20, c.sector);
    ASSERT_TRUE(Scan());
    EXPECT_EQ(Numbers(info_.Owned), c.owned ? "20" : "");
    bool free = false;
    for (int i = 1; i <= info_.Free.Length(); ++i) free |= info_.Free.At(i) == 20;
    EXPECT_EQ(free, c.free);
  }
}

TEST_F(ScanTest, BadHeaderCrcLeavesAValidChainWithoutHeader) {
  std::string header = testkit::ItemHeaderBytes(kCreated, kUpdated, "B");
  header[15] = static_cast<char>(header[15] ^ 0x40);
  SetSector(63, testkit::OwnedSector(63, header + "B"));  // the sector CRC is right
  ASSERT_TRUE(Scan());
  EXPECT_EQ(Numbers(info_.Owned), "63");
  EXPECT_EQ(Numbers(info_.ChainOrder), "63");
  EXPECT_TRUE(info_.ChainError.Empty());
  EXPECT_FALSE(info_.HeaderValid);
  EXPECT_TRUE(HeaderIsZero());
}

TEST_F(ScanTest, HeaderOfAnotherVersionIsTakenWhenItsCrcMatches) {
  std::string header = testkit::ItemHeaderBytes(kCreated, kUpdated, "B");
  header[0] = 20;
  header[1] = 0x23;
  uint16_t crc = testkit::Crc16(header.substr(0, 14));
  header[14] = static_cast<char>(crc >> 8);
  header[15] = static_cast<char>(crc & 0xFF);
  SetSector(63, testkit::OwnedSector(63, header + "B"));
  ASSERT_TRUE(Scan());
  ASSERT_TRUE(info_.HeaderValid);
  EXPECT_EQ(info_.Header.HeaderSize, 20);
  EXPECT_EQ(info_.Header.Version, 0x23);
}

TEST_F(ScanTest, BrokenChainIsReportedNotFatal) {
  PutItem(2, 3, "x");
  SetSector(3, testkit::OwnedSector(4, ""));  // 4 is not owned: no tail
  ASSERT_TRUE(Scan());
  EXPECT_EQ(Numbers(info_.Owned), "2 3");
  EXPECT_EQ(Str(info_.ChainError), "[56264 0]");
  EXPECT_FALSE(info_.HeaderValid);
  EXPECT_TRUE(HeaderIsZero());
  EXPECT_EQ(disk_.reads.size(), 66u) << "no chain to read: the gap's reads and the track only";
}

// Complete chains that a cut left (a PUT's new item written, the erase of
// the one before, or of the one before that, not yet on the disk): the
// newest is the item, the others copies of earlier items, listed one after
// the other in the order of their heads; equal newest stamps decide nothing.
// Parts of chains beside complete ones do not keep the newest from being
// the item.
TEST_F(ScanTest, TheNewestOfTheCompleteChainsIsTheItem) {
  const uint32_t later = kUpdated + 1;  // two seconds on
  const uint32_t latest = kUpdated + 2;
  struct Case {
    const char* name;
    uint32_t first, second, third;  // Updated of 2->3, 5->6 and 9 (0: no such chain)
    bool second_tail;               // else sector 6 links to 7, which is not owned
    const char* order;
    const char* previous;
    const char* error;
  } cases[] = {
      {"the second newer", kUpdated, later, 0, true, "5 6", "2 3", ""},
      {"the first newer", later, kUpdated, 0, true, "2 3", "5 6", ""},
      {"equal stamps", kUpdated, kUpdated, 0, true, "", "", "[56331]"},
      {"the second broken", kUpdated, later, 0, false, "2 3", "", ""},
      {"three, the third newest", kUpdated, later, latest, true, "9", "2 3 5 6", ""},
      {"three, the middle one newest", kUpdated, latest, later, true, "5 6", "2 3 9", ""},
      {"three, the first newest", latest, kUpdated, later, true, "2 3", "5 6 9", ""},
      {"three, two older ones equal", kUpdated, kUpdated, later, true, "9", "2 3 5 6", ""},
      {"three, the two newest equal", kUpdated, later, later, true, "", "", "[56331]"},
      {"three, one broken", later, kUpdated, latest, false, "9", "2 3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetSector(2, testkit::OwnedSector(3, testkit::ItemHeaderBytes(kCreated, c.first, "x") + "x"));
    SetSector(3, testkit::OwnedSector(3, ""));
    SetSector(5, testkit::OwnedSector(6, testkit::ItemHeaderBytes(kCreated, c.second, "y") + "y"));
    SetSector(6, testkit::OwnedSector(c.second_tail ? 6 : 7, ""));
    SetSector(9, std::string(512, '\0'));
    if (c.third != 0) PlaceItem({9}, "z", kCreated, c.third);
    ASSERT_TRUE(Scan());
    EXPECT_EQ(Numbers(info_.Owned), c.third != 0 ? "2 3 5 6 9" : "2 3 5 6");
    EXPECT_EQ(Numbers(info_.ChainOrder), c.order);
    EXPECT_EQ(Numbers(info_.Previous), c.previous);
    EXPECT_EQ(Str(info_.ChainError), c.error);
    EXPECT_EQ(info_.HeaderValid, *c.order != '\0');
    if (info_.HeaderValid) {
      const uint32_t stamp = c.order[0] == '2' ? c.first : c.order[0] == '5' ? c.second : c.third;
      EXPECT_EQ(info_.Header.Updated, stamp);
    }
  }
}

// Two chains whose links meet (10->12 and 11->12, 12 naming itself) are not
// two items, also when both CRCs check over the sector they share: no item,
// and no copy that would name a sector of it. A chain whose data do not
// check may meet the item: the item stays, and it is no copy.
TEST_F(ScanTest, ChainsThatShareASectorAreNoTwoItems) {
  const std::string tail = tracktest::Pattern(200, 7);
  const std::string a = tracktest::Pattern(479, 1) + tail;
  const std::string b = tracktest::Pattern(479, 2) + tail;
  struct Case {
    const char* name;
    bool a_data_right;
    const char* order;
    const char* error;
  } cases[] = {
      {"both complete", true, "", "[56263 2]"},
      {"the older one's data wrong", false, "11 12", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlaceItem({10, 12}, a, kCreated, kUpdated);
    PlaceItem({11, 12}, b, kCreated, kUpdated + 1);
    if (!c.a_data_right) {
      // The header of a over other bytes: its data CRC does not match.
      SetSector(10, testkit::OwnedSector(12, testkit::ItemHeaderBytes(kCreated, kUpdated, a) +
                                                 tracktest::Pattern(479, 3)));
    }
    ASSERT_TRUE(Scan());
    EXPECT_EQ(Numbers(info_.Owned), "10 11 12");
    EXPECT_EQ(Numbers(info_.Previous), "");
    EXPECT_EQ(Str(info_.ChainError), c.error);
    EXPECT_EQ(info_.HeaderValid, *c.order != '\0');
    if (info_.HeaderValid) {
      EXPECT_EQ(Numbers(info_.ChainOrder), c.order);
    }
  }
}

// A header whose length its chain cannot hold is no item, also when its
// data CRC matches the bytes it names (zeros behind the chain's data do not
// change the CRC); a lone chain whose data are damaged is the item, which
// GET then refuses.
TEST_F(ScanTest, LengthTheChainCannotHoldIsNoItem) {
  struct Case {
    const char* name;
    uint16_t length;
    bool damaged;
    bool item;
    const char* error;
  } cases[] = {
      {"exactly one sector's", 479, false, true, ""},
      {"one byte over", 480, false, false, "[56330 1]"},
      {"32,768 bytes", 32768, false, false, "[56330 1]"},
      {"damaged data", 3, true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = "abc";
    std::string header = testkit::ItemHeaderBytes(kCreated, kUpdated, data);
    std::string full = data + std::string(c.length - data.size(), '\0');
    header = testkit::ItemHeaderBytes(kCreated, kUpdated, full);
    SetSector(63, testkit::OwnedSector(63, header + (c.damaged ? "abd" : data)));
    ASSERT_TRUE(Scan());
    EXPECT_EQ(info_.HeaderValid, c.item);
    EXPECT_EQ(Str(info_.ChainError), c.error);
    if (c.item) {
      EXPECT_EQ(info_.Header.DataLength, c.length);
    }
  }
}

TEST_F(ScanTest, OwnedSectorLinkingToZeroTakesNoPartInTheChain) {
  SetSector(7, testkit::OwnedSector(0, "lost"));
  ASSERT_TRUE(Scan()) << "no sector 0 is ever read";
  EXPECT_EQ(Numbers(info_.Owned), "7");
  EXPECT_EQ(info_.Links.At(7), 0);
  EXPECT_TRUE(info_.ChainError.Empty());
  EXPECT_TRUE(info_.ChainOrder.Empty());
  EXPECT_FALSE(info_.HeaderValid);
  EXPECT_EQ(std::vector<int>(disk_.reads.begin() + 3, disk_.reads.end()), Lba(0, 62));
}

TEST_F(ScanTest, EmptyBootSectorIsFree) {
  SetSector(1, std::string(512, '\0'));
  ASSERT_TRUE(Scan());
  EXPECT_EQ(info_.MbrSignature, 0);
  EXPECT_EQ(Str(SectorListText(info_.Free)), "1-63");
}

TEST_F(ScanTest, BlankSectorsOfAPartitionInsideTrackZeroAreNotFree) {
  struct Case {
    const char* name;
    uint32_t start;  // LBA of the partition
    uint8_t type;
    const char* free;
    bool in_gap;  // sector 40
  } cases[] = {
      {"partition at the second track", 63, 0x06, "2-39,41-63", true},
      {"partition at LBA 32", 32, 0x06, "2-32", false},
      {"partition at LBA 1", 1, 0x06, "", false},
      {"protective entry without a GUID table behind it", 1, 0xEE, "", false},
  };
  for (const Case& c : cases) {
    std::string mbr = testkit::MasterBootRecord(c.start, 63 * 16 - c.start, 16, 63);
    mbr[446 + 4] = static_cast<char>(c.type);
    SetSector(1, mbr);
    // A Morvex sector inside a partition is the partition's data (a file
    // that holds a backup of one, say): no item.
    PutItem(40, 40, "kept");
    ASSERT_TRUE(Scan()) << c.name;
    EXPECT_EQ(Str(SectorListText(info_.Free)), c.free) << c.name;
    EXPECT_EQ(Str(SectorListText(info_.Owned)), c.in_gap ? "40" : "") << c.name;
    EXPECT_EQ(Str(SectorListText(info_.Outside)), c.in_gap ? "" : "40") << c.name;
    EXPECT_EQ(info_.Links.At(40), c.in_gap ? 40 : 0) << c.name;
    EXPECT_EQ(info_.HeaderValid, c.in_gap) << c.name;
  }
}

TEST_F(ScanTest, ShortTrackIsScannedToItsEndOnly) {
  Resize(17);
  SetSector(18, testkit::OwnedSector(18, ""));  // behind the track
  PutItem(17, 17, "z");
  ASSERT_TRUE(Scan());
  EXPECT_EQ(info_.Links.Length(), 17);
  EXPECT_EQ(Numbers(info_.Owned), "17");
  // The gap's reads (of the whole track: there is no partition table), the
  // track, then the item's head twice (header, data).
  ASSERT_GE(disk_.reads.size(), 19u);
  EXPECT_EQ(std::vector<int>(disk_.reads.end() - 19, disk_.reads.end() - 2), Lba(0, 16));
  EXPECT_EQ(std::vector<int>(disk_.reads.end() - 2, disk_.reads.end()), (std::vector<int>{16, 16}));
  for (int lba : disk_.reads) EXPECT_LT(lba, 17) << "sector 18 is never read";
}

TEST_F(ScanTest, NoSectorsPerTrackFindsNothing) {
  disk_.sectors_per_track = 0;
  ASSERT_TRUE(Scan());
  EXPECT_EQ(info_.Links.Length(), 0);
  EXPECT_TRUE(info_.Owned.Empty());
  EXPECT_TRUE(info_.Free.Empty());
  EXPECT_TRUE(disk_.reads.empty());
}

TEST_F(ScanTest, FailedReadEndsTheScanWithItsStatus) {
  PutItem(5, 5, "a");
  seams::PlanFault({seams::Op::kDiskRead, 0, 9, true, 0x20});  // sector 10, every read
  ASSERT_FALSE(Scan());
  EXPECT_EQ(status_, 0x20);
  EXPECT_EQ(Numbers(info_.Owned), "5") << "filled only so far";
  EXPECT_EQ(Str(SectorListText(info_.Free)), "2-4,6-9");
  EXPECT_EQ(disk_.read_calls, 4 + 10) << "the gap's reads, then the track up to sector 10";
  EXPECT_TRUE(disk_.writes.empty());

  seams::ClearFaults();
  disk_.read_calls = 0;
  seams::PlanFault({seams::Op::kDiskRead, 67, -1, false, 0x20});  // the item's read
  ASSERT_FALSE(Scan());
  EXPECT_EQ(status_, 0x20);

  seams::AttachMemoryDisk(kDrive, nullptr);
  ASSERT_FALSE(Scan()) << "an unmapped drive";
  EXPECT_EQ(status_, 0xAA);
  EXPECT_EQ(disk_.write_calls, 0);
}

TEST_F(ScanTest, RandomTracksNeverCrashTheScan) {
  std::mt19937 rng(20250115);
  int valid_headers = 0;
  int chain_errors = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    int spt = 1 + static_cast<int>(rng() % 63);
    Resize(spt);
    // Every other round a well-formed chain with a good or bad header among
    // foreign and free sectors; else owned sectors with links anywhere.
    bool chained = round % 2 == 0;
    if (spt > 1) SetSector(1, testkit::MasterBootRecord(spt, spt, 1, spt));
    for (int s = spt > 1 ? 2 : 1; s <= spt; ++s) {
      switch (rng() % (chained ? 2 : 4)) {
        case 0:
          break;  // free
        case 1: {
          std::string junk(512, '\0');
          for (char& c : junk) c = static_cast<char>(rng());
          SetSector(s, junk);
          break;
        }
        case 2:  // a link anywhere, 0 and beyond the track included
          SetSector(s, testkit::OwnedSector(static_cast<uint8_t>(rng() % 70), ""));
          break;
        default: {
          std::string header = testkit::ItemHeaderBytes(rng(), rng(), "q");
          SetSector(s, testkit::OwnedSector(static_cast<uint8_t>(1 + rng() % spt), header + "q"));
        }
      }
    }
    if (chained) {
      std::vector<int> chain;
      for (int s = spt > 1 ? 2 : 1; s <= spt; ++s) {
        if (rng() % 4 == 0) chain.push_back(s);
      }
      if (chain.empty()) chain.push_back(spt);
      std::shuffle(chain.begin(), chain.end(), rng);
      std::string header = testkit::ItemHeaderBytes(rng(), rng(), "q");
      if (rng() % 3 == 0) header[14] = static_cast<char>(header[14] ^ 0x10);
      for (size_t i = 0; i < chain.size(); ++i) {
        int next = i + 1 < chain.size() ? chain[i + 1] : chain[i];
        SetSector(chain[i],
                  testkit::OwnedSector(static_cast<uint8_t>(next), i == 0 ? header + "q" : "q"));
      }
    }
    ASSERT_TRUE(Scan());
    ASSERT_EQ(info_.Links.Length(), spt);
    // Owned and free are ascending and apart; a valid header needs a valid chain.
    for (int i = 2; i <= info_.Owned.Length(); ++i)
      ASSERT_LT(info_.Owned.At(i - 1), info_.Owned.At(i));
    for (int i = 2; i <= info_.Free.Length(); ++i)
      ASSERT_LT(info_.Free.At(i - 1), info_.Free.At(i));
    for (int i = 1; i <= info_.Owned.Length(); ++i) {
      for (int j = 1; j <= info_.Free.Length(); ++j) ASSERT_NE(info_.Owned.At(i), info_.Free.At(j));
    }
    valid_headers += info_.HeaderValid;
    chain_errors += !info_.ChainError.Empty();
    if (info_.HeaderValid) {
      // The item: a chain of owned sectors along their links that can hold
      // its length.
      ASSERT_TRUE(info_.ChainError.Empty());
      const SectorList& order = info_.ChainOrder;
      ASSERT_FALSE(order.Empty());
      ASSERT_EQ(ItemHeaderCrc(info_.Header), info_.Header.HeaderCrc);
      for (int i = 1; i <= order.Length(); ++i) {
        ASSERT_EQ(info_.Links.At(order.At(i)), i < order.Length() ? order.At(i + 1) : order.At(i));
      }
      ASSERT_LE(info_.Header.DataLength, ItemCapacity(static_cast<uint8_t>(order.Length()), 512));
    }
    // Owned sectors lie in the gap, the ones that look owned outside it not.
    for (int i = 1; i <= info_.Owned.Length(); ++i) ASSERT_TRUE(info_.Gap.InGap[info_.Owned.At(i)]);
    for (int i = 1; i <= info_.Outside.Length(); ++i) {
      ASSERT_FALSE(info_.Gap.InGap[info_.Outside.At(i)]);
      ASSERT_EQ(info_.Links.At(info_.Outside.At(i)), 0);
    }
    if (!info_.ChainError.Empty()) {
      ASSERT_FALSE(info_.HeaderValid);
    }
  }
  EXPECT_GT(valid_headers, 10) << "the tracks reach every branch";
  EXPECT_GT(chain_errors, 10);
}

}  // namespace
}  // namespace morvex
