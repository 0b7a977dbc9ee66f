#include "store/show.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nls/catalogue.h"
#include "testkit.h"

namespace morvex {
namespace {

const char* const kTestCountry = MORVEX_SOURCE_DIR "/tests/data/STATE_TT.NLS";
const char* const kTestLanguage = MORVEX_SOURCE_DIR "/tests/data/MorvexTT.NLS";

std::vector<std::string> Lines(const std::string& output) {
  EXPECT_TRUE(output.empty() || output.back() == '\n') << "the output must end with a line end";
  testkit::RunResult r;
  r.output = output;
  return r.Lines();
}

// n with the test country's thousands separator.
std::string Thousands(size_t n) {
  std::string digits = std::to_string(n);
  for (size_t i = digits.size(); i > 3; i -= 3) digits.insert(i - 3, ",");
  return digits;
}

// A track as the scan leaves it: every sector free but the boot record,
// until the test marks sectors owned or foreign.
struct TrackBuilder {
  TrackInfo info;

  explicit TrackBuilder(int sectors) {
    FillBytes(&info, 0, sizeof info);
    info.Drive = 0x80;
    info.SectorSize = 512;
    info.MbrSignature = 0xAA55;
    info.Gap.Layout = TrackLayout::kMbr;  // a boot record with no partition in track 0
    for (int s = 1; s <= sectors; ++s) {
      info.Links.Append(static_cast<uint8_t>(0));
      if (s >= 2) info.Free.Append(static_cast<uint8_t>(s));
      if (s >= 2) info.Gap.InGap[s] = 1;
    }
  }
  void Remove(uint8_t s) {
    for (int i = 1; i <= info.Free.Length(); ++i) {
      if (info.Free.At(i) == s) info.Free.Delete(i, 1);
    }
  }
  TrackBuilder& Foreign(uint8_t s) {
    Remove(s);
    return *this;
  }
  // Owned sectors must be added in ascending order.
  TrackBuilder& Owned(uint8_t s, uint8_t next) {
    Remove(s);
    info.Owned.Append(s);
    info.Links.Set(s, next);
    return *this;
  }
};

class ShowTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadNlsFiles(kTestCountry, kTestLanguage); }

  static std::vector<std::string> Show(const TrackInfo& info) {
    testkit::Outcome o = testkit::CaptureCall([&info] { ShowTrack(info); });
    EXPECT_FALSE(o.ended);
    return Lines(o.output);
  }
};

TEST_F(ShowTest, EmptyTrackWithBootRecord) {
  TrackBuilder t(63);
  EXPECT_EQ(Show(t.info), (std::vector<std::string>{
                              "[31090]128:",
                              "63 [28794] [44185]",
                              "0 [28794] [64418]",
                              "62 [28794] [46107]: 2-63",
                              "62 [28794] [575] (30,674 [51286])",
                              "[28776]",
                          }));
}

TEST_F(ShowTest, ForeignSectorsAreNeitherOwnedNorFree) {
  TrackBuilder t(63);
  t.Foreign(5).Foreign(7).Foreign(63);
  t.info.Drive = 0x81;
  EXPECT_EQ(Show(t.info), (std::vector<std::string>{
                              "[31090]129:",
                              "63 [28794] [44185]",
                              "0 [28794] [64418]",
                              "59 [28794] [46107]: 2-4,6,8-62",
                              "59 [28794] [575] (29,189 [51286])",
                              "[28776]",
                          }));
}

TEST_F(ShowTest, ValidItemShowsLengthVersionAndBothStamps) {
  TrackBuilder t(63);
  t.Owned(61, 62).Owned(62, 63).Owned(63, 63);
  t.info.ChainOrder = Text("\x3d\x3e\x3f");
  t.info.HeaderValid = true;
  t.info.Header.HeaderSize = 16;
  t.info.Header.Version = 0x23;
  t.info.Header.DataLength = 1234;
  t.info.Header.Created = testkit::PackedDosTime(2024, 3, 5, 14, 30, 20);
  t.info.Header.Updated = testkit::PackedDosTime(2024, 12, 31, 23, 59, 58);
  EXPECT_EQ(Show(t.info), (std::vector<std::string>{
                              "[31090]128:",
                              "63 [28794] [44185]",
                              "3 [28794] [64418]: 61-63",
                              "1,234 [51286][2140]",
                              "[2141]2.3",
                              "[50958]2024-03-05 14:30:20",
                              "[53319]2024-12-31 23:59:58",
                              "59 [28794] [46107]: 2-60",
                              "62 [28794] [575] (30,674 [51286])",
                              "59 [28794] [56336] (29,189 [51286])",
                              "[28776]",
                          }));
}

// What cuts in PUTs can leave beside the item (copies of earlier items) and
// sectors outside the gap that look like Morvex's: each copy named on a line
// of its own, and so are those outside; other owned sectors (a part of an
// item) on none. The room for an update that survives a cut leaves out the
// item's sectors.
TEST_F(ShowTest, PreviousCopyAndSectorsLeftAlone) {
  using Copies = std::vector<std::vector<uint8_t>>;
  struct Case {
    const char* name;
    Copies copies;  // each head to tail
    std::vector<uint8_t> stray, outside;
    std::vector<std::string> lines;  // between the updated stamp and the free sectors
  } cases[] = {
      {"a copy of two sectors", {{58, 57}}, {}, {}, {"[56332 58,57]"}},
      {"a copy of one sector, a stray one", {{58}}, {50}, {}, {"[56333 58]"}},
      {"two copies", {{20}, {58, 57, 56}}, {}, {}, {"[56333 20]", "[56332 58-56]"}},
      {"stray sectors", {}, {50, 51}, {}, {}},
      {"one left alone", {}, {}, {40}, {"[56335 40]"}},
      {"three left alone", {}, {}, {40, 41, 42}, {"[56334 40-42]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackBuilder t(63);
    std::vector<uint8_t> owned = c.stray;
    for (const std::vector<uint8_t>& copy : c.copies) {
      owned.insert(owned.end(), copy.begin(), copy.end());
    }
    owned.insert(owned.end(), {62, 63});
    std::sort(owned.begin(), owned.end());
    for (uint8_t s : owned) t.Owned(s, s == 62 ? 63 : s);
    for (const std::vector<uint8_t>& copy : c.copies) {
      for (size_t i = 0; i < copy.size(); ++i) {
        t.info.Previous.Append(copy[i]);
        t.info.Links.Set(copy[i], i + 1 < copy.size() ? copy[i + 1] : copy[i]);
      }
    }
    for (uint8_t s : c.outside) {
      t.Foreign(s);
      t.info.Gap.InGap[s] = 0;
      t.info.Outside.Append(s);
    }
    t.info.ChainOrder = Text("\x3e\x3f");
    t.info.HeaderValid = true;
    std::vector<std::string> lines = Show(t.info);
    ASSERT_EQ(lines.size(), 11 + c.lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.begin() + 7 + c.lines.size()),
              c.lines);
    size_t room = 62 - c.outside.size();
    EXPECT_EQ(lines[lines.size() - 3],
              std::to_string(room) + " [28794] [575] (" + Thousands(room * 495 - 16) + " [51286])");
    EXPECT_EQ(lines[lines.size() - 2], std::to_string(room - 2) + " [28794] [56336] (" +
                                           Thousands((room - 2) * 495 - 16) + " [51286])");
  }
}

TEST_F(ShowTest, ItemLengthTakesSingularOnlyForOneByte) {
  for (uint16_t length : {0, 1, 2}) {
    TrackBuilder t(63);
    t.Owned(63, 63);
    t.info.ChainOrder = Text("\x3f");
    t.info.HeaderValid = true;
    t.info.Header.DataLength = length;
    std::vector<std::string> lines = Show(t.info);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[2], "1 [29700] [64418]: 63");
    EXPECT_EQ(lines[3],
              std::to_string(length) + (length == 1 ? " [53175]" : " [51286]") + "[2140]");
  }
}

TEST_F(ShowTest, BrokenChainShowsItsReasonAndNoItem) {
  TrackBuilder t(63);
  t.Owned(2, 3).Owned(3, 2);
  t.info.ChainError = "[56263 0]";
  EXPECT_EQ(Show(t.info), (std::vector<std::string>{
                              "[31090]128:",
                              "63 [28794] [44185]",
                              "2 [28794] [64418]: 2,3, [56263 0]",
                              "[37080]: [50959]",
                              "60 [28794] [46107]: 4-63",
                              "62 [28794] [575] (30,674 [51286])",
                              "[28776]",
                          }));
}

TEST_F(ShowTest, DamagedHeaderShowsNoItemAndNoChainMessage) {
  TrackBuilder t(63);
  t.Owned(63, 63);
  t.info.ChainOrder = Text("\x3f");
  std::vector<std::string> lines = Show(t.info);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], "1 [29700] [64418]: 63");
  EXPECT_EQ(lines[3], "[37080]: [50959]");
  EXPECT_EQ(lines[4], "61 [28794] [46107]: 2-62");
}

TEST_F(ShowTest, ShortTrackAndFullTrack) {
  TrackBuilder t17(17);
  std::vector<std::string> lines = Show(t17.info);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "17 [28794] [44185]");
  EXPECT_EQ(lines[3], "16 [28794] [46107]: 2-17");
  EXPECT_EQ(lines[4], "16 [28794] [575] (7,904 [51286])");

  // No room at all: a single sector, the boot record.
  TrackBuilder t1(1);
  lines = Show(t1.info);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "1 [29700] [44185]");
  EXPECT_EQ(lines[3], "0 [28794] [46107]");
  EXPECT_EQ(lines[4], "0 [28794] [575] (0 [51286])");
}

TEST_F(ShowTest, WrongSignatureIsAWarningWithTheFoundValue) {
  struct Case {
    uint16_t signature;
    const char* line;
  } cases[] = {
      {0x0000, "[7110][17326] (0000h [981] AA55h)"},
      {0x1234, "[7110][17326] (1234h [981] AA55h)"},
      {0x55AA, "[7110][17326] (55AAh [981] AA55h)"},
      {0xAA55, "[28776]"},
  };
  for (const Case& c : cases) {
    TrackBuilder t(63);
    t.info.MbrSignature = c.signature;
    std::vector<std::string> lines = Show(t.info);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.line) << c.signature;
  }
}

}  // namespace
}  // namespace morvex
