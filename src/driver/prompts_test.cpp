#include "driver/prompts.h"

#include <gtest/gtest.h>

#include <string>

#include "nls/catalogue.h"
#include "testkit.h"

namespace morvex {
namespace {

// The test language file answers with the letters YN (message 14283).
class PromptsTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::LoadTestLanguage(); }
};

TEST_F(PromptsTest, AskWaitsForAnAcceptedKey) {
  struct Case {
    const char* letters;
    bool upper_case;
    bool echo;
    std::string keys;
    int answer;
    std::string output;
  };
  const Case cases[] = {
      {"JN", true, true, "xn", 'N', "Q? x\bn"},  // the wrong key is overwritten
      {"JN", true, true, "j", 'J', "Q? j"},
      {"jn", true, true, "J", 'J', "Q? J"},  // the letters are upper-cased too
      {"YN", true, true, "N", 'N', "Q? N"},
      {"YNA", true, true, "a", 'A', "Q? a"},  // further letters are answers too
      {"yn", false, true, "Yy", 'y', "Q? Y\by"},
      {"YN", true, false, "xn", 'N', "Q? "},
      {"YN", true, true, std::string("\0Yy", 3), 'Y', "Q? y"},  // extended key: both codes read
      {"YN", true, true, "\r\by", 'Y', "Q? y"},                 // control keys are not echoed
      {"YN", true, true, "x", 'N', "Q? x\b"},                   // end of input answers no
      {"YN", true, true, std::string("\0", 1), 'N', "Q? "},
      {"", true, true, "y", 0, "Q? "},  // no letters: nothing can be accepted
  };
  for (const Case& c : cases) {
    int answer = -1;
    testkit::Outcome o =
        testkit::CaptureCall([&] { answer = Ask("Q? ", c.letters, c.upper_case, c.echo); }, c.keys);
    EXPECT_FALSE(o.ended) << c.letters << " keys " << c.keys;
    EXPECT_EQ(answer, c.answer) << c.letters << " keys " << c.keys;
    EXPECT_EQ(o.output, c.output) << c.letters << " keys " << c.keys;
  }
}

TEST_F(PromptsTest, ConfirmReturnsOnYesAndEndsTheRunOnNo) {
  struct Case {
    std::string keys;
    bool ended;
    std::string output;
  };
  const Case cases[] = {
      {"y", false, "File? y\n"},        {"Y", false, "File? Y\n"},
      {"qy", false, "File? q\by\n"},    {"n", true, "File? n\n\r[5268]\n"},
      {"", true, "File? \n\r[5268]\n"},  // a script without BATCH never hangs
  };
  for (const Case& c : cases) {
    testkit::Outcome o = testkit::CaptureCall([] { Confirm("File? ", 9); }, c.keys);
    EXPECT_EQ(o.ended, c.ended) << c.keys;
    if (c.ended) {
      EXPECT_EQ(o.code, 9) << c.keys;
    }
    EXPECT_EQ(o.output, c.output) << c.keys;
  }
}

TEST(OnOffTextTest, NamesTheState) {
  EXPECT_TRUE(OnOffText(true) == "ON");
  EXPECT_TRUE(OnOffText(false) == "OFF");
}

TEST_F(PromptsTest, QuestionTexts) {
  struct Case {
    const char* letters;
    const char* hint;
  };
  const Case cases[] = {{"YN", "(Y/N)"}, {"JN", "(J/N)"}, {"J", "(J/)"}, {"YNA", "(Y/NA)"}};
  testkit::ScratchDir dir;
  for (const Case& c : cases) {
    std::string file = dir / "MorvexXX.NLS";
    testkit::WriteFile(file, std::string("LANGUAGE=X\r\n6008=?\r\n14283=") + c.letters + "\r\n");
    testkit::LoadTestLanguage(file);
    EXPECT_EQ(testkit::Str(YesNoHint()), c.hint);
    EXPECT_EQ(testkit::Str(QuestionText(Text("A.TXT"), kMsgOverwriteQuestion, Text("!"))),
              std::string("A.TXT?!") + c.hint)
        << c.letters;
  }
  testkit::LoadTestLanguage();
}

}  // namespace
}  // namespace morvex
