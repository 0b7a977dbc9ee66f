#include "store/put.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/lists.h"
#include "testkit.h"
#include "track_testing.h"

namespace morvex {
namespace {

using tracktest::ItemSectors;
using tracktest::List;
using tracktest::Pattern;

constexpr uint32_t kUpdated = tracktest::kOldStamp + 1;

class PutTest : public tracktest::MemoryTrackTest {};

// The candidates 63, 62, ..., 2 of a fresh track.
const SectorList kAllCandidates = [] {
  SectorList l;
  for (int s = 63; s >= 2; --s) l.Append(static_cast<uint8_t>(s));
  return l;
}();

ItemTarget Target(const SectorList& sectors, bool verbose, uint8_t code) {
  return ItemTarget{tracktest::kDrive, &sectors, verbose, code};
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

std::vector<int> Descending(int from, int to) {
  std::vector<int> v;
  for (int s = from; s >= to; --s) v.push_back(s);
  return v;
}

TEST_F(PutTest, ItemSizesTakeTheCandidatesInOrder) {
  struct Case {
    size_t length;
    int sectors;
    const char* summary;
  };
  const Case cases[] = {
      {0, 1, "0 [51286][56273 1]\n"},
      {1, 1, "1 [53175][56273 1]\n"},
      {479, 1, "479 [51286][56273 1]\n"},
      {480, 2, "480 [51286][56273 2]\n"},
      {974, 2, "974 [51286][56273 2]\n"},
      {975, 3, "975 [51286][56273 3]\n"},
      {1000, 3, "1,000 [51286][56273 3]\n"},
      // Exactly the room of the 62 candidates: every one is used.
      {30674, 62, "30,674 [51286][56273 62]\n"},
  };
  for (const Case& c : cases) {
    UseTrack(63);
    PutBootRecord();
    std::string before = std::string(disk_.bytes.begin(), disk_.bytes.end());
    std::string data = Pattern(c.length);
    ItemHeader header = tracktest::HeaderOf(data, tracktest::kOldStamp, kUpdated);
    bool result = false;
    testkit::Outcome o = testkit::CaptureCall([&] {
      result = WriteItemSectors(Target(kAllCandidates, false, 200), header, Bytes(data),
                                static_cast<uint16_t>(c.length));
    });
    SCOPED_TRACE(c.length);
    ASSERT_FALSE(o.ended);
    EXPECT_TRUE(result);
    EXPECT_EQ(o.output, c.summary);
    std::vector<int> chain = Descending(63, 63 - c.sectors + 1);
    EXPECT_EQ(WrittenSectors(), chain);
    std::vector<std::string> expected = ItemSectors(chain, data, tracktest::kOldStamp, kUpdated);
    for (size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(Sector(chain[i]), expected[i]) << "sector " << chain[i];
    }
    for (int s = 1; s <= 63 - c.sectors; ++s) {
      EXPECT_EQ(Sector(s), testkit::SectorOf(before, s)) << "sector " << s;
    }
  }
}

TEST_F(PutTest, OneThousandBytesEndInASectorNamingItself) {
  std::string data = Pattern(1000);
  ItemHeader header = tracktest::HeaderOf(data, tracktest::kOldStamp, kUpdated);
  testkit::Outcome o = testkit::CaptureCall([&] {
    (void)WriteItemSectors(Target(kAllCandidates, false, 200), header, Bytes(data), 1000);
  });
  ASSERT_FALSE(o.ended);
  // Links 63 -> 62 -> 61 -> 61; 479 + 495 + 26 bytes.
  EXPECT_EQ(Sector(63)[14], 62);
  EXPECT_EQ(Sector(62)[14], 61);
  EXPECT_EQ(Sector(61)[14], 61);
  EXPECT_EQ(Sector(63).substr(31, 479), data.substr(0, 479));
  EXPECT_EQ(Sector(62).substr(15, 495), data.substr(479, 495));
  EXPECT_EQ(Sector(61).substr(15, 26), data.substr(974, 26));
  EXPECT_EQ(Sector(61).substr(41, 469), std::string(469, '\0'));
}

TEST_F(PutTest, VerboseNamesEverySectorBeforeTheSummary) {
  std::string data = Pattern(500);
  testkit::Outcome o = testkit::CaptureCall([&] {
    (void)WriteItemSectors(Target(List({9, 4, 2}), true, 200), tracktest::HeaderOf(data, 1, 2),
                           Bytes(data), 500);
  });
  EXPECT_EQ(o.output, "[56269] 9 4\n500 [51286][56273 2]\n");
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{9, 4}));
}

TEST_F(PutTest, EmptyCandidateListWritesAndPrintsNothing) {
  bool result = true;
  testkit::Outcome o = testkit::CaptureCall(
      [&] { result = WriteItem(Target(SectorList(), true, 200), nullptr, 0, 0); });
  EXPECT_FALSE(o.ended);
  EXPECT_FALSE(result);
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(disk_.write_calls, 0);
}

TEST_F(PutTest, TooFewCandidatesEndTheRunAfterTheLastOne) {
  std::string data = Pattern(1000);
  testkit::Outcome o = testkit::CaptureCall([&] {
    (void)WriteItemSectors(Target(List({63, 62}), false, 200), tracktest::HeaderOf(data, 1, 2),
                           Bytes(data), 1000);
  });
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, 200);
  EXPECT_EQ(o.output, "[37080]: [62949 MorvexWriteData]\n");
  // The last candidate is never written with a link that leads nowhere.
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{63}));
}

TEST_F(PutTest, DiskFailureStopsAtTheFailingSector) {
  std::string data = Pattern(1000);
  FailWrite(2);
  testkit::Outcome o = testkit::CaptureCall([&] {
    (void)WriteItemSectors(Target(kAllCandidates, true, 77), tracktest::HeaderOf(data, 1, 2),
                           Bytes(data), 1000);
  });
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, 77);
  // The failing status (BBh, 187) is in the disk error line.
  EXPECT_EQ(o.output, "[56269] 63 62\n" + tracktest::kDiskErrorLine);
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{63}));
  EXPECT_EQ(Sector(62), std::string(512, '\0'));
}

TEST_F(PutTest, WriteItemStampsTheHeader) {
  struct Case {
    uint32_t created;
    bool carried;  // else Created equals the new Updated
  };
  for (const Case& c : {Case{tracktest::kOldStamp, true}, Case{0, false}}) {
    UseTrack(63);
    std::string data = "abc";
    uint32_t before = tracktest::PackedNow();
    testkit::Outcome o = testkit::CaptureCall(
        [&] { (void)WriteItem(Target(List({63}), false, 200), Bytes(data), 3, c.created); });
    uint32_t after = tracktest::PackedNow();
    ASSERT_FALSE(o.ended);
    std::string s = Sector(63);
    uint32_t updated = tracktest::Le32(s, 15 + 6);
    uint32_t created = tracktest::Le32(s, 15 + 2);
    EXPECT_GE(updated, before);
    EXPECT_LE(updated, after);
    EXPECT_EQ(created, c.carried ? tracktest::kOldStamp : updated);
    EXPECT_EQ(s, ItemSectors({63}, data, created, updated)[0]);
  }
}

TEST_F(PutTest, ReadFileDataTakesTheWholeFile) {
  testkit::ScratchDir dir;
  std::string content = Pattern(1234);
  testkit::WriteFile(dir / "item.bin", content);
  testkit::WriteFile(dir / "empty.bin", "");
  uint8_t* data = nullptr;
  uint16_t length = 0;
  Text item((dir / "item.bin").c_str());
  Text empty((dir / "empty.bin").c_str());
  testkit::Outcome o =
      testkit::CaptureCall([&] { ReadFileData(item, 30000, &data, &length, 200); });
  ASSERT_FALSE(o.ended);
  ASSERT_EQ(length, 1234);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), content);
  FreeHeapBlock(data, length);

  data = reinterpret_cast<uint8_t*>(&length);  // must be replaced
  o = testkit::CaptureCall([&] { ReadFileData(empty, 30000, &data, &length, 200); });
  ASSERT_FALSE(o.ended);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(data, nullptr);

  std::string missing = dir / "missing.bin";
  o = testkit::CaptureCall(
      [&] { ReadFileData(Text(missing.c_str()), 30000, &data, &length, 200); });
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, 200);
  EXPECT_EQ(o.output, "[45779 2]" + missing + ": [file 2]\n");
}

}  // namespace
}  // namespace morvex
