#include "store/get.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/lists.h"
#include "testkit.h"
#include "track_testing.h"

namespace morvex {
namespace {

using tracktest::List;
using tracktest::Pattern;

class GetTest : public tracktest::MemoryTrackTest {
 protected:
  // Reads an item of length bytes along the chain; the data as a string.
  testkit::Outcome Read(const std::vector<int>& chain, uint16_t length, uint16_t crc, bool verbose,
                        std::string* data) {
    uint8_t* block = nullptr;
    testkit::Outcome o = testkit::CaptureCall(
        [&] { ReadItem(tracktest::kDrive, &block, length, crc, List(chain), verbose, 91); });
    if (block != nullptr) {
      *data = std::string(reinterpret_cast<char*>(block), length);
      FreeHeapBlock(block, length);
    }
    return o;
  }
};

TEST_F(GetTest, ReadsAlongTheChainOrder) {
  struct Case {
    std::vector<int> chain;
    size_t length;
  };
  const Case cases[] = {
      {{63}, 1},           {{63}, 479},
      {{40, 63}, 480},     {{63, 2}, 974},  // 479 from the first, 495 from the second
      {{5, 61, 3}, 975},                    // the chain order, not the sector numbers, decides
      {{63, 62, 61}, 500},                  // the third sector is read and adds nothing
  };
  for (const Case& c : cases) {
    UseTrack(63);
    std::string data = Pattern(c.length, 3);
    PlaceItem(c.chain, data, 1, 2);
    std::string got;
    testkit::Outcome o =
        Read(c.chain, static_cast<uint16_t>(c.length), testkit::Crc16(data), false, &got);
    SCOPED_TRACE(c.length);
    EXPECT_FALSE(o.ended) << o.output;
    EXPECT_EQ(o.output, "");
    EXPECT_EQ(got, data);
    std::vector<int> read;
    for (int lba : disk_.reads) read.push_back(lba + 1);
    EXPECT_EQ(read, c.chain);
    EXPECT_EQ(disk_.write_calls, 0);
  }
}

TEST_F(GetTest, EmptyItemGivesNoBlock) {
  PlaceItem({63}, "", 1, 2);
  uint8_t* block = reinterpret_cast<uint8_t*>(this);  // must be replaced
  testkit::Outcome o = testkit::CaptureCall(
      [&] { ReadItem(tracktest::kDrive, &block, 0, 0, List({63}), true, 91); });
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(o.output, "[56268] 63\n");
}

TEST_F(GetTest, DataThatDoNotMatchTheirCrcAreRefused) {
  // Every length is checked, the shortest included, and every bit of the CRC.
  struct Case {
    std::vector<int> chain;
    uint16_t length;
    uint16_t crc_flip;
    const char* output;
  };
  const Case cases[] = {
      {{63}, 1, 0x0001, "[56268] 63\n[37080]: [56270]\n"},
      {{63}, 1, 0x8000, "[56268] 63\n[37080]: [56270]\n"},
      {{63}, 2, 0x0100, "[56268] 63\n[37080]: [56270]\n"},
      {{63}, 479, 0x0001, "[56268] 63\n[37080]: [56270]\n"},
      {{63, 62}, 700, 0x0001, "[56268] 63 62\n[37080]: [56270]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    UseTrack(63);
    std::string data = Pattern(c.length);
    PlaceItem(c.chain, data, 1, 2);
    std::string got = "untouched";
    testkit::Outcome o = Read(c.chain, c.length,
                              static_cast<uint16_t>(testkit::Crc16(data) ^ c.crc_flip), true, &got);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, 91);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(got, "untouched");
  }
}

TEST_F(GetTest, ReadFailureEndsOnAFreshLine) {
  PlaceItem({63, 62}, Pattern(700), 1, 2);
  FailReadsOf(61);
  std::string got = "untouched";
  testkit::Outcome o = Read({63, 62}, 700, 0, true, &got);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, 91);
  EXPECT_EQ(o.output, "[56268] 63 62\n" + tracktest::kDiskErrorLine);
  EXPECT_EQ(got, "untouched");
}

}  // namespace
}  // namespace morvex
