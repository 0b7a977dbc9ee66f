/*
 * Checks the report texts and the exact layout of hex dump rows. The test language shows a message
 * as its number in brackets, so an expected text tells which message was picked. The dump tests
 * capture the console output, and first check that the expected row itself is 67 characters wide.
 */
#include "nls/report_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace morvex {
namespace {

// The texts of the test language file show their numbers.
class ReportTextTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::LoadTestLanguage(); }
};

TEST_F(ReportTextTest, CountTextGroupsThousandsAndPicksTheNoun) {
  // Only 1 takes the singular, so 0 has the plural; 999 and 1000 lie on either side of the first
  // comma.
  struct Case {
    uint16_t n;
    const char* text;
  } cases[] = {
      {0, "0 [51286]"},          {1, "1 [53175]"},        {2, "2 [51286]"},
      {999, "999 [51286]"},      {1000, "1,000 [51286]"}, {30674, "30,674 [51286]"},
      {65535, "65,535 [51286]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountText(c.n, kMsgByte, kMsgBytes), c.text) << c.n;
  }
  EXPECT_EQ(CountText(1, kMsgSector, kMsgSectors), "1 [29700]");
}

TEST_F(ReportTextTest, WarningAndPackedTime) {
  EXPECT_EQ(WarningText(kMsgSignatureWrong), "[7110][17326]");
  // These are the ends of the packed format: seven bits of year from 1980 reach 2107, and seconds
  // count in twos up to 58.
  EXPECT_EQ(PackedTimeText(testkit::PackedDosTime(1980, 1, 1, 0, 0, 0)), "1980-01-01 00:00:00");
  EXPECT_EQ(PackedTimeText(testkit::PackedDosTime(2107, 12, 31, 23, 59, 58)),
            "2107-12-31 23:59:58");
}

std::string Dump(const std::vector<uint8_t>& bytes) {
  testkit::Outcome o = testkit::CaptureCall(
      [&bytes] { HexDump(bytes.data(), static_cast<uint16_t>(bytes.size())); });
  EXPECT_FALSE(o.ended);
  return o.output;
}

TEST(HexDumpTest, RowsOfSixteenBytes) {
  std::vector<uint8_t> sixteen;
  for (uint8_t b = 0x30; b < 0x40; ++b) sixteen.push_back(b);
  const std::string full_row =
      "30 31 32 33 34 35 36 37 - 38 39 3A 3B 3C 3D 3E 3F  0123456789:;<=>?";
  ASSERT_EQ(full_row.size(), 67u);
  EXPECT_EQ(Dump(sixteen), full_row + "\n");

  std::vector<uint8_t> seventeen = sixteen;
  seventeen.push_back(0x0D);
  // A short row keeps its dash in column 25 and its first character in column 52.
  const std::string short_row =
      "0D" + std::string(22, ' ') + "-" + std::string(26, ' ') + "." + std::string(15, ' ');
  ASSERT_EQ(short_row.size(), 67u);
  EXPECT_EQ(Dump(seventeen), full_row + "\n" + short_row + "\n");

  EXPECT_EQ(Dump({}), "");
}

TEST(HexDumpTest, RowShowsControlCodesAsDots) {
  // 0x1F is the last code shown as a dot; 0x20 and 0x7F pass unchanged.
  const uint8_t bytes[] = {0x41, 0x00, 0x1F, 0x20, 0x7F, 0x0D, 0x42, 0x43, 0x7E};
  testkit::Outcome o = testkit::CaptureCall([&bytes] { HexDumpRow(bytes, 9); });
  const std::string row =
      "41 00 1F 20 7F 0D 42 43 - 7E" + std::string(23, ' ') + "A.. \x7f.BC~" + std::string(7, ' ');
  ASSERT_EQ(row.size(), 67u);
  EXPECT_EQ(o.output, row + "\n");
}

}  // namespace
}  // namespace morvex
