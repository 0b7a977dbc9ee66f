#include "driver/report.h"

#include <gtest/gtest.h>

#include <string>

#include "nls/catalogue.h"
#include "testkit.h"

namespace morvex {
namespace {

const char* const kTestCountry = MORVEX_SOURCE_DIR "/tests/data/STATE_TT.NLS";
const char* const kTestLanguage = MORVEX_SOURCE_DIR "/tests/data/MorvexTT.NLS";

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadNlsFiles(kTestCountry, kTestLanguage);
    DefaultParams(&p_);
    p_.Verbose = true;
  }

  std::string Report() {
    testkit::Outcome o = testkit::CaptureCall([this] { ReportParams(p_); });
    EXPECT_FALSE(o.ended);
    return o.output;
  }

  Params p_;
};

TEST_F(ReportTest, VerboseAloneWritesFourLines) {
  EXPECT_EQ(Report(),
            "[3855]:\n"
            "Disk: 128\n"
            "ACTION=SHOW\n"
            "[21569]: ERRORCODE=255, FILL=0, VERBOSE=ON, BATCH=OFF\n");
}

TEST_F(ReportTest, RangeLineAndOptions) {
  p_.Action = ActionDelete;
  p_.Range = Text("\x02\x03\x04\x09");
  p_.Fill = 246;
  p_.FillGiven = true;
  p_.Disk = 0x81;
  p_.ErrorCode = 0;
  p_.Batch = true;
  EXPECT_EQ(Report(),
            "[3855]:\n"
            "Disk: 129\n"
            "Range:2-4,9\n"
            "ACTION=DELETE\n"
            "[21569]: ERRORCODE=0, FILL=246, VERBOSE=ON, BATCH=ON\n");
}

TEST_F(ReportTest, QuotedDataComeAsAHexDumpAndAnEmptyLine) {
  uint8_t data[] = {0x41, 0x42};
  p_.Action = ActionPut;
  p_.TransKind = TransData;
  p_.Data = data;
  p_.DataSize = 2;
  const std::string row =
      "41 42" + std::string(19, ' ') + "-" + std::string(26, ' ') + "AB" + std::string(14, ' ');
  ASSERT_EQ(row.size(), 67u);
  EXPECT_EQ(Report(),
            "[3855]:\n"
            "Disk: 128\n"
            "ACTION=PUT TRANS=\"Data\", [30812]: (2 [51286])\n" +
                row +
                "\n"
                "\n"
                "[21569]: ERRORCODE=255, FILL=0, VERBOSE=ON, BATCH=OFF\n");
}

TEST_F(ReportTest, EmptyQuotedDataHaveNoDumpRow) {
  p_.Action = ActionPut;
  p_.TransKind = TransData;
  p_.Data = nullptr;
  p_.DataSize = 0;
  EXPECT_EQ(Report(),
            "[3855]:\n"
            "Disk: 128\n"
            "ACTION=PUT TRANS=\"Data\", [30812]: (0 [51286])\n"
            "\n"
            "[21569]: ERRORCODE=255, FILL=0, VERBOSE=ON, BATCH=OFF\n");
}

TEST_F(ReportTest, OneByteOfDataUsesTheSingular) {
  uint8_t data[] = {0x0D};
  p_.Action = ActionPut;
  p_.TransKind = TransData;
  p_.Data = data;
  p_.DataSize = 1;
  std::string out = Report();
  EXPECT_NE(out.find("ACTION=PUT TRANS=\"Data\", [30812]: (1 [53175])\n0D"), std::string::npos)
      << out;
}

TEST_F(ReportTest, TransTextByKind) {
  struct Case {
    TransKind kind;
    const char* trans;
    const char* text;
  } cases[] = {
      {TransNone, "", ""},
      {TransData, "", " TRANS=\"Data\""},
      {TransErrorLevel, "errorlevel", " TRANS=ERRORLEVEL"},
      {TransFile, "c:\\t0.bin", " TRANS=c:\\t0.bin"},
  };
  for (const Case& c : cases) {
    p_.TransKind = c.kind;
    p_.Trans = c.trans;
    EXPECT_EQ(TransText(p_), c.text) << c.text;
  }
}

TEST_F(ReportTest, ActionLineOfGetAndBackupLeavesOutTheIndex) {
  p_.Action = ActionGet;
  p_.TransKind = TransErrorLevel;
  p_.Trans = "errorlevel";
  p_.Index = 3;
  p_.IndexGiven = true;
  EXPECT_NE(Report().find("\nACTION=GET TRANS=ERRORLEVEL\n[21569]"), std::string::npos);

  p_.Action = ActionBackup;
  p_.TransKind = TransFile;
  p_.Trans = "c:\\t0.bin";
  EXPECT_NE(Report().find("\nACTION=BACKUP TRANS=c:\\t0.bin\n[21569]"), std::string::npos);
}

}  // namespace
}  // namespace morvex
