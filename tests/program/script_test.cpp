// Morvex in a script: what goes to standard output and what to standard
// error, an item read into a shell variable, options a script mistypes, and
// a run without a terminal or a language chosen (a boot script).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit.h"
#include "track_fixture.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

class ScriptTest : public InstalledDiskTest {
 protected:
  // A run in a UTF-8 locale, where the console converts every text it writes.
  RunResult RunUtf8(const std::vector<std::string>& args) const {
    return RunProgram(inst_.Path("morvex"), args, inst_.dir().path(), "", 60, {"LC_ALL=C.UTF-8"});
  }
};

// Standard output holds what a script asks for: SHOW's report, GET's item
// on \dev\stdout, the help, the version and the parameter report. The
// banner and the result of every other action are for the person: on
// standard error, after the banner.
TEST_F(ScriptTest, OnlyWhatAScriptAsksForIsOnStandardOutput) {
  const struct Case {
    std::vector<std::string> args;
    int code;
    bool output;   // standard output holds something
    Lines errors;  // standard error after the banner
  } cases[] = {
      {{"/a=p", "/t=\"abc\""}, 0, false, {"3 [51286][56273 1]"}},
      {{"/a=g", "/t=got.bin"}, 0, false, {}},
      {{"/a=g", "/t=errorlevel", "/v"}, 'a', true, {"[56268] 63", "[56272]97"}},
      {{"/a=b", "/t=t0.bin"}, 0, false, {}},
      {{"/a=r", "/t=t0.bin", "/b"}, 0, false, {}},
      {{"/a=d"}, 0, false, {}},
      {{"/a=s"}, 0, true, {}},
      {{"/?"}, 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_TRUE(r.BannerOnErrors()) << r.err;
    EXPECT_EQ(r.out.find("Morvex v"), std::string::npos) << r.out;
    EXPECT_EQ(!r.out.empty(), c.output) << r.out;
    EXPECT_EQ(r.Errors(), c.errors) << r.err;
  }
  EXPECT_EQ(ReadFile(inst_.Path("got.bin")), "abc");
  // The verbose report is output too, and the action's progress is not.
  RunResult r = Run({"/a=p", "/t=\"x\"", "/v"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(LinesOf(r.out).front(), "[3855]:") << r.out;
  EXPECT_EQ(r.Errors().back(), "1 [53175][56273 1]") << r.err;
}

// x=$(morvex /b /a=g '/t=\dev\stdout'): the item's bytes exactly, every
// value from 00h to FFh, unconverted also in a UTF-8 locale; no question,
// since nothing is replaced.
TEST_F(ScriptTest, GetToStandardOutputGivesExactlyTheItemsBytes) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  bytes += "\r\n\n";
  WriteFile(inst_.Path("all.bin"), bytes);
  ASSERT_EQ(Run({"/a=p", "/t=all.bin"}).code, 0);
  for (const char* target : {"/t=\\dev\\stdout", "/t=\\DEV\\STDOUT"}) {
    for (bool batch : {false, true}) {
      std::vector<std::string> args = {"/a=g", target};
      if (batch) args.push_back("/b");
      RunResult r = RunUtf8(args);
      EXPECT_EQ(r.code, 0) << r.err;
      EXPECT_TRUE(r.out == bytes) << r.out.size() << " bytes";
      EXPECT_EQ(r.Errors(), Lines{}) << r.err;
    }
  }
  // As a shell sees it: the item in a variable.
  WriteFile(inst_.Path("word.bin"), "count=3");
  ASSERT_EQ(Run({"/a=p", "/t=word.bin"}).code, 0);
  RunResult r = RunProgram("/bin/sh",
                           {"-c",
                            "x=$(./morvex /b /a=g '/t=\\dev\\stdout' 2>/dev/null) && "
                            "printf '[%s]' \"$x\""},
                           inst_.dir().path());
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.out, "[count=3]");
  // Output that cannot be written is an error, never a success.
  r = RunProgram("/bin/sh", {"-c", "./morvex /a=g '/t=\\dev\\stdout' /e=7 > /dev/full"},
                 inst_.dir().path());
  EXPECT_EQ(r.code, 7) << r.output;
  EXPECT_EQ(r.Errors(), Lines{"[45779 31]\\dev\\stdout: [file 31]"}) << r.err;
}

// "/t=sub/t0.bin": the "/" starts a parameter, so the error names "T0" and
// says how a path inside a value is written; other unknown parameters get
// the error alone.
TEST_F(ScriptTest, ASlashInsideAFileNameSaysHowAPathIsWritten) {
  fs::create_directory(inst_.Path("sub"));
  const struct Case {
    std::vector<std::string> args;
    int code;
    Lines errors;
  } cases[] = {
      {{"/a=b", "/t=sub/t0.bin"}, 255, {"[24215]: \"T0\"", "[56451 /t=sub\\t0.bin]"}},
      {{"/e=3", "/a=b", "/TRANS=\\tmp/sub/t0.bin"},
       3,
       {"[24215]: \"SUB\"", "[56451 /TRANS=\\tmp\\sub\\t0.bin]"}},
      {{"/a=b", "/t=t0.bin", "/x"}, 255, {"[24215]: \"x\""}},
      {{"/a=d", "/r=1/x"}, 255, {"[24215]: \"x\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.Errors(), c.errors) << r.err;
  }
  EXPECT_FALSE(Exists(inst_.Path("sub/t0.bin")));
  // Written with "\", the path works.
  EXPECT_EQ(Run({"/a=b", "/t=sub\\t0.bin"}).code, 0);
  EXPECT_EQ(ReadFile(inst_.Path("sub/t0.bin")).size(), 62u * 512);
}

// The shipped US country file: the twelve-hour clock, 1:02 PM after noon
// and 12:30 AM after midnight.
TEST_F(ScriptTest, UsTimesReadOnTheTwelveHourClock) {
  WriteFile(inst_.Path("Morvex.INI"), "LANGUAGEFILE=" + inst_.Path("MorvexTT.NLS") +
                                          "\r\nCOUNTRYFILE=" + std::string(MORVEX_SOURCE_DIR) +
                                          "/lang/STATE_US.NLS\r\nDISK80=disk.img\r\n");
  const uint32_t created = PackedDosTime(2026, 12, 30, 13, 2, 0);
  const uint32_t updated = PackedDosTime(2026, 12, 31, 0, 30, 0);
  std::string img = PartitionedImage();
  SetSector(&img, 63, OwnedSector(63, ItemHeaderBytes(created, updated, "x") + "x"));
  SetImage(img);
  RunResult r = Run({"/a=s"});
  ASSERT_EQ(r.code, 0) << r.output;
  Lines body = LinesOf(r.out);
  EXPECT_NE(std::find(body.begin(), body.end(), "[50958]12/30/2026 1:02 PM"), body.end()) << r.out;
  EXPECT_NE(std::find(body.begin(), body.end(), "[53319]12/31/2026 12:30 AM"), body.end()) << r.out;
}

// A boot script's profile names only the disk, and the run has no
// terminal: the language of the locale (here none: English), for the run
// only, said on standard error; the run does its work, and the profile
// stays as the administrator wrote it.
TEST(FirstRunWithoutTerminalTest, AProfileWithOnlyTheDiskWorks) {
  ScratchDir dir;
  fs::copy_file(MORVEX_BINARY, dir / "morvex");
  for (const char* name : {"MorvexEN.NLS", "MorvexDE.NLS", "STATE_US.NLS", "STATE_DE.NLS"}) {
    fs::copy_file(std::string(MORVEX_SOURCE_DIR) + "/lang/" + name, dir / name);
  }
  WriteFile(dir / "disk.img", PartitionedImage());
  const std::string profile = "DISK80=" + (dir / "disk.img") + "\n";
  WriteFile(dir / "Morvex.INI", profile);
  const std::vector<std::string> env = {"LC_ALL=", "LC_MESSAGES=", "LANG=C"};
  RunResult r = RunProgram(dir / "morvex", {"/a=p", "/t=\"\\3\"", "/e=254"}, "/", "", 60, env);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("this run only speaks English (United States)"), std::string::npos) << r.err;
  r = RunProgram(dir / "morvex", {"/a=g", "/t=errorlevel", "/e=254"}, "/", "", 60, env);
  EXPECT_EQ(r.code, 3) << r.output;
  r = RunProgram(dir / "morvex", {"/a=s", "/e=254"}, "/", "", 60, env);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.out.rfind("Track 0 of drive 128:", 0), 0u) << r.out;
  EXPECT_EQ(ReadFile(dir / "Morvex.INI"), profile);
  // "q" still ends the run.
  r = RunProgram(dir / "morvex", {"/a=s"}, "/", "q\n", 60, env);
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_EQ(ReadFile(dir / "Morvex.INI"), profile);
}

}  // namespace
}  // namespace testkit
