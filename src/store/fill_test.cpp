#include "store/fill.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.h"
#include "track_testing.h"

namespace morvex {
namespace {

using tracktest::List;

class FillTest : public tracktest::MemoryTrackTest {};

TEST_F(FillTest, WritesTheListInItsOrder) {
  struct Case {
    std::vector<int> list;
    uint8_t fill;
    bool verbose;
    const char* output;
  };
  const Case cases[] = {
      {{63, 62}, 0xF6, true, "[56267] 63 62\n"},
      {{1, 30, 2}, 0x00, false, ""},
      {{}, 0xF6, true, "[56267]\n"},
      {{}, 0xF6, false, ""},
  };
  for (const Case& c : cases) {
    UseTrack(63);
    for (int s = 1; s <= 63; ++s) PutForeign(s);
    std::string before(disk_.bytes.begin(), disk_.bytes.end());
    uint16_t result = 1;
    testkit::Outcome o = testkit::CaptureCall(
        [&] { result = FillSectors(tracktest::kDrive, List(c.list), c.fill, c.verbose, 9); });
    SCOPED_TRACE(c.output);
    EXPECT_FALSE(o.ended);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(WrittenSectors(), c.list);
    for (int s = 1; s <= 63; ++s) {
      bool listed = std::find(c.list.begin(), c.list.end(), s) != c.list.end();
      EXPECT_EQ(Sector(s),
                listed ? std::string(512, static_cast<char>(c.fill)) : testkit::SectorOf(before, s))
          << "sector " << s;
    }
  }
}

TEST_F(FillTest, FailureLeavesTheEarlierSectorsFilled) {
  for (bool verbose : {false, true}) {
    UseTrack(63);
    for (int s = 1; s <= 63; ++s) PutForeign(s);
    std::string before(disk_.bytes.begin(), disk_.bytes.end());
    FailWrite(2);
    testkit::Outcome o = testkit::CaptureCall([&] {
      FillSectors(tracktest::kDrive, List({5, 6, 7}), 0xAA, verbose, 9);
    });
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, 9);
    EXPECT_EQ(o.output, (verbose ? "[56267] 5 6\n" : "") + tracktest::kDiskErrorLine);
    EXPECT_EQ(Sector(5), std::string(512, '\xAA'));
    EXPECT_EQ(Sector(6), testkit::SectorOf(before, 6));
    EXPECT_EQ(Sector(7), testkit::SectorOf(before, 7));
    EXPECT_EQ(disk_.write_calls, 2);
  }
}

}  // namespace
}  // namespace morvex
