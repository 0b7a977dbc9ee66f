// What a run says about itself, end to end: errors, warnings and questions
// on standard error, apart from the output; why a disk cannot be used; the
// words and profile lines a run passes over; --help and --version before any
// language is chosen. Each case is the real program in a scratch directory,
// its standard output and standard error apart, and its exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit.h"
#include "track_fixture.h"

namespace testkit {
namespace {

namespace fs = std::filesystem;

const char kLanguageLines[] = "LANGUAGEFILE=MorvexTT.NLS\r\nCOUNTRYFILE=STATE_TT.NLS\r\n";

// The lines of standard output, which the banner never starts: it is on
// standard error.
std::vector<std::string> OutputAfterBanner(const RunResult& r) {
  if (!r.BannerOnErrors()) return {"no banner on standard error"};
  return LinesOf(r.out);
}

class DiagnosticsTest : public InstalledDiskTest {
 protected:
  std::string Profile() const { return inst_.Path("Morvex.INI"); }
  // The profile: the test language, then the lines given.
  void SetProfile(const std::string& lines) const { WriteFile(Profile(), kLanguageLines + lines); }
};

TEST_F(DiagnosticsTest, ADiskThatCannotBeUsedSaysWhyOnStandardError) {
  mkdir(inst_.Path("folder").c_str(), 0755);
  WriteFile(inst_.Path("small.img"), std::string(100, '\0'));
  ASSERT_EQ(mkfifo(inst_.Path("fifo").c_str(), 0644), 0);
  const std::string ini = Profile();
  const std::string design = "[36412 170]128: [bios 170]";
  const std::string mapped = "[56403 80h DISK80 " + ini + "]";
  const struct Case {
    const char* name;
    std::string profile;  // behind the language lines
    std::vector<std::string> err;
  } cases[] = {
      {"no DISK80 line", "", {design, "[56400 80h DISK80]", "  " + ini}},
      {"a typo in the key",
       "DISC80=disk.img\r\n",
       {"[7110][56422 " + ini + " DISC80]", design, "[56400 80h DISK80]", "  " + ini}},
      {"no such file",
       "DISK80=gone.img\r\n",
       {design, "[56404 80h " + inst_.Path("gone.img") + "]: [56405]", mapped}},
      // No shell expands "~" in a profile: the path tried says so.
      {"a tilde",
       "DISK80=~/x.img\r\n",
       {design, "[56404 80h " + inst_.Path("~/x.img") + "]: [56405]", mapped}},
      {"a directory",
       "DISK80=folder\r\n",
       {design, "[56404 80h " + inst_.Path("folder") + "]: [56406]", mapped}},
      {"a FIFO",
       "DISK80=fifo\r\n",
       {design, "[56404 80h " + inst_.Path("fifo") + "]: [56407]", mapped}},
      {"an image of 100 bytes",
       "DISK80=small.img\r\n",
       {design, "[56404 80h " + inst_.Path("small.img") + "]: [56408]", mapped}},
      {"a key without a name", "DISK80=  \r\n", {design, "[56402 80h DISK80 " + ini + "]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetProfile(c.profile);
    RunResult r = Run({"/a=s"});
    EXPECT_EQ(r.code, 255) << r.output;
    EXPECT_EQ(r.Errors(), c.err) << r.err;
    EXPECT_EQ(OutputAfterBanner(r), std::vector<std::string>{}) << "the banner alone\n" << r.out;
  }
}

// A write to an image its owner made read-only says which image and why,
// as a drive that cannot be opened does; nothing is written.
TEST_F(DiagnosticsTest, AWriteProtectedImageSaysWhichAndWhy) {
  SetProfile("DISK80=disk.img\r\n");
  const std::string before = ReadFile(inst_.Path("disk.img"));
  ASSERT_EQ(chmod(inst_.Path("disk.img").c_str(), 0444), 0);
  RunResult r = Run({"/a=p", "/t=\"new\""});
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_EQ(r.Errors(),
            (std::vector<std::string>{"[36412 3]128: [bios 3]",
                                      "[56404 80h " + inst_.Path("disk.img") + "]: [56413]",
                                      "[56403 80h DISK80 " + Profile() + "]"}))
      << r.err;
  EXPECT_EQ(ReadFile(inst_.Path("disk.img")), before);
}

// A relative name starts at the profile that holds it, here the user's.
TEST_F(DiagnosticsTest, ARelativeNameIsTriedBesideItsProfile) {
  ScratchDir home;
  const std::string user = home.path() + "/.config/morvex";
  fs::create_directories(user);
  WriteFile(user + "/Morvex.INI", "DISK80=cf.img\r\n");
  SetProfile("");
  RunResult r = RunProgram(inst_.Path("morvex"), {"/a=g", "/t=errorlevel"}, inst_.dir().path(), "",
                           60, {"HOME=" + home.path()});
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_EQ(r.Errors(), (std::vector<std::string>{"[36412 170]128: [bios 170]",
                                                  "[56404 80h " + user + "/cf.img]: [56405]",
                                                  "[56403 80h DISK80 " + user + "/Morvex.INI]"}));
}

// Names match in any case, the mapped image's as every other; a profile
// saved with a UTF-8 byte order mark reads as one without.
TEST_F(DiagnosticsTest, TheImageNameMatchesInAnyCaseAndAByteOrderMarkIsNoKey) {
  const struct Case {
    const char* name;
    std::string profile;
  } cases[] = {
      {"another case", std::string(kLanguageLines) + "DISK80=DISK.IMG\r\n"},
      {"a byte order mark",
       "\xEF\xBB\xBF"
       "DISK80=disk.img\r\n" +
           std::string(kLanguageLines)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Profile(), c.profile);
    RunResult r = Run({"/a=p", "/t=\"B\""});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(r.Errors(), std::vector<std::string>{"1 [53175][56273 1]"}) << r.err;
    r = Run({"/a=g", "/t=errorlevel"});
    EXPECT_EQ(r.code, 'B') << r.output;
  }
}

TEST_F(DiagnosticsTest, ADiskInUseNamesTheProcessThatTheLockNames) {
  int fd = open(Image().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_SETLK, &lock), 0);
  std::string comm = ReadFile("/proc/self/comm");
  comm.pop_back();  // its line end
  RunResult r = Run({"/a=p", "/t=\"B\""});
  close(fd);  // the lock goes with it
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_EQ(r.Errors(), (std::vector<std::string>{"[36412 128]128: [bios 128]; [56310]",
                                                  "[56404 80h " + Image() + "]: [56412 " + comm +
                                                      " " + std::to_string(getpid()) + "]",
                                                  "[56403 80h DISK80 " + Profile() + "]"}));
  EXPECT_EQ(Disk(), PartitionedImage()) << "nothing written";
}

// Decoding stops at the first word without "/": it and every word after it
// are named, and the run goes on as before.
TEST_F(DiagnosticsTest, IgnoredWordsAreNamedAndTheExitCodeStays) {
  const struct Case {
    std::vector<std::string> args;
    int code;
    std::vector<std::string> err;
  } cases[] = {
      {{"a=g", "/t=errorlevel"}, 0, {"[7110][56420 a=g]", "[7110][56421 /t=errorlevel]"}},
      {{"/a=s", "junk", "/v", "more"},
       0,
       {"[7110][56420 junk]", "[7110][56421 /v]", "[7110][56420 more]"}},
      {{"/a=s", "x", "/t=\"a b\""}, 0, {"[7110][56420 x]", "[7110][56421 /t=\"a b\"]"}},
      // The number ends at the x: drive 0, which no profile maps.
      {{"/DISK=0x80"},
       255,
       {"[7110][56420 x80]", "[36412 170]0: [bios 170]", "[56400 00h DISK00]", "  " + Profile()}},
      {{"/a=s"}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunResult r = Run(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    EXPECT_EQ(r.Errors(), c.err);
    if (c.code == 0) {
      ASSERT_FALSE(OutputAfterBanner(r).empty());
      EXPECT_EQ(OutputAfterBanner(r).front().rfind("[31090]", 0), 0u) << "SHOW\n" << r.out;
    }
  }
}

TEST_F(DiagnosticsTest, ProfileLinesThatARunPassesOverAreNamed) {
  SetProfile(
      "disk80=disk.img\r\nDISK81=other.img\r\nFormat81=qcow2\r\nsectors80=63\r\n"
      "# a comment\r\n\r\n"
      "DRIVE80=disk.img\r\nSECTORS81=64\r\nSECTORS82=0\r\nSECTORS83=x\r\nDISK800=a\r\n"
      "DISK80 disk.img\r\n");
  const std::string ini = Profile();
  RunResult r = Run({"/a=s"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.Errors(),
            (std::vector<std::string>{
                "[7110][56422 " + ini + " DRIVE80]", "[7110][56424 " + ini + " SECTORS81=64]",
                "[7110][56424 " + ini + " SECTORS82=0]", "[7110][56424 " + ini + " SECTORS83=x]",
                "[7110][56422 " + ini + " DISK800]", "[7110][56423 " + ini + " DISK80 disk.img]"}));
  EXPECT_EQ(OutputAfterBanner(r).front().rfind("[31090]", 0), 0u) << r.out;
}

// A question and its answer go where the errors go: seen when the output is
// sent elsewhere.
TEST_F(DiagnosticsTest, AQuestionAndTheAnswerNoAreOnStandardError) {
  WriteFile(inst_.Path("t0.bin"), std::string(62 * 512, '\0'));
  RunResult r = Run({"/a=r", "/t=t0.bin", "/e=9"}, "n");
  EXPECT_EQ(r.code, 9) << r.output;
  EXPECT_EQ(r.Errors(), (std::vector<std::string>{"[56261 t0.bin 128]? (Y/N)n", "\r[5268]"}));
  EXPECT_EQ(OutputAfterBanner(r), std::vector<std::string>{}) << r.out;
}

// --help and --version before any language is chosen: the English files
// beside the program, else the texts built in; no menu, no profile, 0.
TEST(HelpBeforeLanguageTest, HelpAndVersionNeedNoProfile) {
  const std::string lang = std::string(MORVEX_SOURCE_DIR) + "/lang/";
  for (bool english : {true, false}) {
    SCOPED_TRACE(english ? "English beside the program" : "a copy of the program alone");
    ScratchDir dir;
    fs::copy_file(MORVEX_BINARY, dir / "morvex");
    if (english) {
      fs::copy_file(lang + "MorvexEN.NLS", dir / "MorvexEN.NLS");
      fs::copy_file(lang + "STATE_US.NLS", dir / "STATE_US.NLS");
    }
    const std::string here = fs::canonical(dir.path()).string() + "/";
    for (const char* option : {"--help", "-h"}) {
      RunResult r = RunProgram(dir / "morvex", {option}, dir.path());
      EXPECT_EQ(r.code, 0) << r.output;
      EXPECT_EQ(r.Errors(), std::vector<std::string>{}) << r.err;
      std::vector<std::string> body = OutputAfterBanner(r);
      ASSERT_FALSE(body.empty()) << r.out;
      EXPECT_EQ(body.front().rfind(english ? "Morvex keeps one data item" : "Usage: morvex", 0), 0u)
          << r.out;
    }
    for (const char* option : {"--version", "-V"}) {
      RunResult r = RunProgram(dir / "morvex", {option}, dir.path(), "", 60,
                               {"LC_ALL=", "LC_MESSAGES=", "LANG=C"});
      EXPECT_EQ(r.code, 0) << r.output;
      // The version is the output, its banner the first lines.
      EXPECT_EQ(r.err, "");
      std::vector<std::string> lines = LinesOf(r.out);
      ASSERT_GE(lines.size(), 3u) << r.out;
      EXPECT_EQ(lines[1], "Morvex v0.0");
      EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()),
                (std::vector<std::string>{
                    "Profile: none",
                    "Language file: " +
                        (english ? here + "MorvexEN.NLS (from the locale, for this run only: no "
                                          "profile names a language)"
                                 : std::string()),
                    "Country file: " + (english ? here + "STATE_US.NLS" : std::string())}));
    }
    EXPECT_FALSE(Exists(dir / "Morvex.INI")) << "nothing written";
  }
}

}  // namespace
}  // namespace testkit
