/*
 * Exercises the failure calls against exact console output. Calls that end the run go through
 * testkit::CaptureCall, which hands back the code and the text written, so one test can run many
 * of them; the functions that only build a text are compared directly. The expected strings rest
 * on the test language file that the fixture loads. The test of the disk notes changes the working
 * directory, the environment and the mapping of drive 80h, and puts them back at its end.
 */
#include "run/failure.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "nls/catalogue.h"
#include "nls/profile_stack.h"
#include "platform/bios_disk.h"
#include "support/console_text.h"
#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;

// The texts of the test language file show their numbers: "[n]", "[n %s]".
class FailureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string data = std::string(MORVEX_SOURCE_DIR) + "/tests/data/";
    LoadNlsFiles(Text((data + "STATE_TT.NLS").c_str()), Text((data + "MorvexTT.NLS").c_str()));
  }
};

TEST_F(FailureTest, FailStartsOnAFreshLineAndEndsWithTheCode) {
  struct Case {
    const char* before;  // written before the failure
    const char* text;
    uint8_t code;
    const char* output;
  };
  // "half" with an empty text gives just "half\n": the fresh line ends it and no text line
  // follows. After "line\n" the cursor is at column 1, so no blank line appears before "x".
  const Case cases[] = {
      {"", "broken", 255, "broken\n"},
      {"reading...", "broken", 7, "reading...\nbroken\n"},
      {"", "", 0, ""},
      {"half", "", 3, "half\n"},
      {"line\n", "x", 9, "line\nx\n"},
  };
  for (const Case& c : cases) {
    testkit::Outcome o = testkit::CaptureCall([&] {
      WriteChars(c.before);
      Fail(c.code, Text(c.text));
    });
    EXPECT_TRUE(o.ended) << c.before << "|" << c.text;
    EXPECT_EQ(o.code, c.code) << c.before << "|" << c.text;
    EXPECT_EQ(o.output, c.output) << c.before << "|" << c.text;
  }
}

TEST_F(FailureTest, FailMsgPutsTheDetailIntoTheMessage) {
  struct Case {
    const char* before;
    MessageId id;
    const char* detail;
    const char* output;
  };
  // A message without "%s" drops the detail, as 5268 does, and a number the catalogue lacks yields
  // a "not found" text in its place, so the failure still says something.
  const Case cases[] = {
      {"", 13088, "ACTION", "[37080]: [13088 ACTION]\n"},
      {"", 13088, "", "[37080]: [13088 %s]\n"},  // an empty detail leaves "%s"
      {"x", 5268, "ignored", "x\n[37080]: [5268]\n"},
      {"", 60000, "", "[37080]: String 60000 not found\n"},
  };
  for (const Case& c : cases) {
    testkit::Outcome o = testkit::CaptureCall([&] {
      WriteChars(c.before);
      FailMsg(42, c.id, Text(c.detail));
    });
    EXPECT_EQ(o.code, 42) << c.id << "|" << c.detail;
    EXPECT_EQ(o.output, c.output) << c.id << "|" << c.detail;
  }
}

TEST_F(FailureTest, AbortWritesWhereTheCursorStands) {
  // A question is asked where the errors go, and the answer no ends its line.
  testkit::Outcome o = testkit::CaptureCall([] {
    StartErrorText();
    WriteChars("question? ");
    Abort(5, "no");
  });
  EXPECT_EQ(o.code, 5);
  EXPECT_EQ(o.output, "question? no\n");

  // A line of the output is ended before the errors' text begins.
  o = testkit::CaptureCall([] {
    // Abort itself starts no fresh line, so the line break expected after "reading " comes from
    // the change of stream in StartErrorText. Above, the stream was already the errors' one and
    // the line went on.
    WriteChars("reading ");
    Abort(5, "failed");
  });
  EXPECT_EQ(o.output, "reading \nfailed\n");

  o = testkit::CaptureCall([] { Abort(255, Text()); });
  EXPECT_EQ(o.code, 255);
  EXPECT_EQ(o.output, "\n");  // an empty text still makes an empty line
}

TEST_F(FailureTest, DiskErrorTextNamesStatusDriveAndStatusText) {
  // Both numbers appear in decimal: drive 0x81 as 129, status 0xAA as 170. The status also serves
  // as the message number, so 0x33 looks up message 51.
  EXPECT_EQ(Str(DiskErrorText(0x80, 0x80)), "[36412 128]128: [bios 128]");
  EXPECT_EQ(Str(DiskErrorText(0x81, 0xAA)), "[36412 170]129: [bios 170]");
  EXPECT_EQ(Str(DiskErrorText(0, 0x33)), "[36412 51]0: String 51 not found");
}

TEST_F(FailureTest, FileErrorTextAddsTheResultTextWhenThereIsOne) {
  struct Case {
    FileResult code;
    const char* text;
  };
  // Code 2 looks up message 2 + 255 = 257, and 5 looks up 260.
  const Case cases[] = {
      {2, "[45779 2]A.TXT: [file 2]"},
      {5, "[45779 5]A.TXT: [file 5]"},
      {6, "[45779 6]A.TXT"},                         // message 261 is missing
      {0xFFFF, "[45779 65535]A.TXT: [file 65535]"},  // 65535 + 255 wraps to 254
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(FileErrorText("A.TXT", c.code)), c.text) << c.code;
  }
}

// The notes on a drive that cannot be used, by what the profiles and the host
// know: no profile at all, profiles without the key, and the key's file.
TEST_F(FailureTest, DiskNotesSayWhatMapsTheDriveAndWhatWasTried) {
  testkit::ScratchDir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string home = getenv("HOME") != nullptr ? getenv("HOME") : "";
  std::string xdg = getenv("XDG_CONFIG_HOME") != nullptr ? getenv("XDG_CONFIG_HOME") : "";
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  const std::string here = std::filesystem::canonical(dir.path()).string();
  // The drive call has to fail before the notes are asked for, as they explain a failure. The
  // length is passed in one byte, so the image path may have at most 255.
  const auto notes = [](const std::string& image) {
    platform::BiosMapDrive(0x80, reinterpret_cast<const uint8_t*>(image.data()),
                           static_cast<uint8_t>(image.size()), 0);
    uint8_t ch = 0, cl = 0, dh = 0, status = 0;
    EXPECT_FALSE(platform::BiosGetDriveParams(0x80, &ch, &cl, &dh, &status));
    return testkit::CaptureCall([] { WriteDiskNotes(0x80); }).output;
  };

  LocateProfiles();
  if (ProfileCount() == 0) {
    EXPECT_EQ(notes(""), "[56401 80h DISK80]\n");
  } else {
    ADD_FAILURE() << "a profile beside the test program: " << Str(ProfileAt(0));
  }
  testkit::WriteFile(dir / "Morvex.INI", "X=1\r\n");
  LocateProfiles();
  const std::string profile = here + "/Morvex.INI";
  // A profile exists but lacks the key, so the note is followed by the profiles read, each
  // indented on its own line.
  EXPECT_EQ(notes(""), "[56400 80h DISK80]\n  " + profile + "\n");
  testkit::WriteFile(dir / "Morvex.INI", "DISK80=\r\n");
  LocateProfiles();
  // An empty value still counts as a key that was found, so the note names its profile instead of
  // listing them all.
  EXPECT_EQ(notes(""), "[56402 80h DISK80 " + profile + "]\n");
  testkit::WriteFile(dir / "Morvex.INI", "DISK80=gone.img\r\n");
  LocateProfiles();
  // The first line shows the path given to BiosMapDrive, the second the profile whose key was read
  // again; the two come from separate sources.
  EXPECT_EQ(notes(here + "/gone.img"),
            "[56404 80h " + here + "/gone.img]: [56405]\n[56403 80h DISK80 " + profile + "]\n");

  platform::BiosMapDrive(0x80, nullptr, 0, 0);
  if (!home.empty()) setenv("HOME", home.c_str(), 1);
  if (!xdg.empty()) setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  // The profiles are located again only after the directory and the variables are back, so that
  // later tests do not see the scratch profile.
  ASSERT_EQ(chdir(cwd), 0);
  LocateProfiles();
}

TEST(FailureDeathTest, FailEndsTheProcessWithTheCode) {
  // EXPECT_EXIT runs the call in a child process, so the real exit can be taken without ending the
  // test program.
  EXPECT_EXIT(Fail(77, "gone"), ::testing::ExitedWithCode(77), "");
  EXPECT_EXIT(Abort(0, "done"), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace morvex
