// The profiles of this host end to end: the current directory's Morvex.INI,
// the user's and the program's, each key from the first that has it; the
// first run's choice in a fresh home; --help and --version; the line a run
// writes while another one holds its disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;

const char kPrompt[] = "enter number of desired language or \"q\" to quit: ";

std::string Canonical(const std::string& path) { return fs::canonical(path).string(); }

// The three places: a program directory with the program, the test language
// (texts show their numbers), English and their country files; a home; a
// work directory to run in.
struct Places {
  testkit::ScratchDir program_dir, home_dir, work_dir;
  std::string program, user_dir;

  Places() {
    program = program_dir / "morvex";
    fs::copy_file(MORVEX_BINARY, program);
    fs::permissions(program, fs::perms::owner_all);
    const std::string data = std::string(MORVEX_SOURCE_DIR) + "/tests/data/";
    const std::string lang = std::string(MORVEX_SOURCE_DIR) + "/lang/";
    for (const char* f : {"MorvexTT.NLS", "STATE_TT.NLS"}) fs::copy_file(data + f, program_dir / f);
    for (const char* f : {"MorvexEN.NLS", "STATE_US.NLS"}) fs::copy_file(lang + f, program_dir / f);
    user_dir = home_dir / ".config/morvex";
  }
  std::string P() const { return Canonical(program_dir.path()) + "/"; }
  std::string Home() const { return "HOME=" + home_dir.path(); }
  testkit::RunResult Run(const std::vector<std::string>& args, const std::string& input = "",
                         std::vector<std::string> env = {}) const {
    if (env.empty()) env = {Home()};
    return testkit::RunProgram(program, args, work_dir.path(), input, 60, env);
  }
};

bool Asked(const testkit::RunResult& r) { return r.output.find(kPrompt) != std::string::npos; }

// The lines of standard output after the banner (an empty line, the name
// and the rule), which is there for --version only: every other run has it
// on standard error.
std::vector<std::string> AfterBanner(const testkit::RunResult& r) {
  std::vector<std::string> lines = testkit::LinesOf(r.out);
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    if (lines[i - 1].empty() && lines[i] == "Morvex v0.0") {
      return std::vector<std::string>(lines.begin() + static_cast<long>(i) + 2, lines.end());
    }
  }
  return r.BannerOnErrors() ? lines : std::vector<std::string>{"no banner"};
}

bool Owned(const std::string& image, int sector) {
  return testkit::SectorOf(image, sector).compare(0, 14, "used by MORVEX") == 0;
}

TEST(ProfileStackTest, EachKeyComesFromTheFirstProfileThatHasIt) {
  Places s;
  const int sectors = 63 * 16 * 2;
  // The program's directory: a default for everything.
  testkit::WriteFile(s.program_dir / "Morvex.INI",
                     "LanguageFile=MorvexEN.NLS\r\nCountryFile=STATE_US.NLS\r\n"
                     "DISK80=program.img\r\nDISK81=program.img\r\nSECTORS80=17\r\n");
  // The user's: the language, and a disk of its own beside it.
  fs::create_directories(s.user_dir + "/disks");
  testkit::WriteFile(s.user_dir + "/Morvex.INI",
                     "LanguageFile=MorvexTT.NLS\r\nDISK81=disks/user.img\r\n");
  // The directory's: only its disk.
  testkit::WriteFile(s.work_dir / "Morvex.INI", "DISK80=work.img\r\n");
  for (const std::string& image :
       {s.program_dir / "program.img", s.user_dir + "/disks/user.img", s.work_dir / "work.img"}) {
    testkit::WriteFile(image, testkit::BlankImage(sectors));
  }

  testkit::RunResult r = s.Run({"--version"});
  EXPECT_EQ(r.code, 0) << r.output;
  const std::vector<std::string> expected = {
      "[56321 " + Canonical(s.work_dir.path()) + "/Morvex.INI]",
      "[56321 " + s.user_dir + "/Morvex.INI]", "[56321 " + s.P() + "Morvex.INI]",
      "[56323 " + s.P() + "MorvexTT.NLS]", "[56324 " + s.P() + "STATE_US.NLS]"};
  EXPECT_EQ(AfterBanner(r), expected) << r.output;

  // Drive 80h: the directory's image, with the program's SECTORS80 (an item
  // of one byte goes into the last sector of the track).
  r = s.Run({"/a=p", "/t=\"W\""});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("[56273"), std::string::npos) << "the test language:\n" << r.output;
  std::string work = testkit::ReadFile(s.work_dir / "work.img");
  EXPECT_TRUE(Owned(work, 17)) << "17 sectors per track";
  EXPECT_FALSE(Owned(work, 63));
  // Drive 81h: the user's image, relative to the user's profile.
  r = s.Run({"/d=x81", "/a=p", "/t=\"U\""});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Owned(testkit::ReadFile(s.user_dir + "/disks/user.img"), 63));
  EXPECT_EQ(testkit::ReadFile(s.program_dir / "program.img"), testkit::BlankImage(sectors));

  // A language file that does not exist passes the question on; a
  // directory without a profile reads the other two.
  testkit::WriteFile(s.work_dir / "Morvex.INI", "DISK80=work.img\r\nLanguageFile=gone.NLS\r\n");
  r = s.Run({"-V"});
  EXPECT_EQ(AfterBanner(r), expected) << r.output;
  fs::remove(s.work_dir / "Morvex.INI");
  r = s.Run({"-V"});
  EXPECT_EQ(AfterBanner(r), std::vector<std::string>(expected.begin() + 1, expected.end()))
      << r.output;
  r = s.Run({"/a=g", "/t=errorlevel"});
  EXPECT_EQ(r.code, 255) << "drive 80h is now the program's empty image\n" << r.output;
  EXPECT_FALSE(Asked(r)) << r.output;
}

// A working directory whose path, or that of its Morvex.INI, does not fit
// 255 characters: its profile is passed over with a warning, the other two
// are read; one that fits has none.
TEST(ProfileStackTest, AWorkingDirectoryTooLongForItsProfileIsNamedInAWarning) {
  Places s;
  testkit::WriteFile(s.program_dir / "Morvex.INI",
                     "LanguageFile=MorvexTT.NLS\r\nCountryFile=STATE_TT.NLS\r\n");
  const std::string base = Canonical(s.work_dir.path());
  for (size_t length : {size_t{240}, size_t{250}, size_t{300}}) {
    SCOPED_TRACE(length);
    std::string dir = base;
    while (dir.size() < length) {
      dir += "/" + std::string(std::min<size_t>(100, length - dir.size() + 1), 'd').substr(1);
      if (dir.back() == '/') dir += "d";
    }
    fs::create_directories(dir);
    testkit::WriteFile(dir + "/Morvex.INI", "DISK80=none.img\r\n");
    testkit::RunResult r = testkit::RunProgram(s.program, {"-V"}, dir, "", 60, {s.Home()});
    EXPECT_EQ(r.code, 0) << r.output;
    const bool fits = dir.size() + std::string("/Morvex.INI").size() <= 255;
    EXPECT_EQ(r.err.find("[7110][56374]\n") != std::string::npos, !fits) << r.output;
    EXPECT_EQ(r.out.find("[56321 " + dir + "/Morvex.INI]") != std::string::npos, fits) << r.output;
    EXPECT_NE(r.out.find("[56321 " + s.P() + "Morvex.INI]"), std::string::npos) << r.output;
  }
}

// The menu's choice goes into the user's profile, made with its directories,
// wherever the environment puts it; without either variable, beside the
// program. Nothing goes into the current directory.
TEST(ProfileStackTest, TheFirstRunWritesTheChoiceIntoAFreshHome) {
  struct Case {
    const char* home;  // relative to the scratch home; nullptr: unset
    const char* xdg;
    const char* profile;  // where the choice goes; "" the program's directory
  };
  const Case cases[] = {
      {"", nullptr, ".config/morvex/Morvex.INI"},
      {"", "xdg", "xdg/morvex/Morvex.INI"},
      {nullptr, "xdg", "xdg/morvex/Morvex.INI"},
      {"", "relative/xdg", ".config/morvex/Morvex.INI"},  // not a configuration directory
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    Places s;
    std::vector<std::string> env = {"MORVEX_TEST=1"};
    if (c.home != nullptr) env.push_back(s.Home());
    if (c.xdg != nullptr) {
      env.push_back(std::string("XDG_CONFIG_HOME=") +
                    (c.xdg[0] == 'r' ? std::string(c.xdg) : s.home_dir / c.xdg));
    }
    const std::string where =
        std::string("home ") + (c.home ? "set" : "unset") + ", xdg " + (c.xdg ? c.xdg : "unset");
    testkit::RunResult r = s.Run({"/?"}, "2\n", env);  // 2) Test (Testland)
    EXPECT_EQ(r.code, 0) << where << "\n" << r.output;
    EXPECT_TRUE(Asked(r)) << where;
    r = s.Run({"-V"}, "", env);
    EXPECT_FALSE(Asked(r)) << where;
    std::string profile = *c.profile ? s.home_dir / c.profile : s.program_dir / "Morvex.INI";
    EXPECT_EQ(testkit::ReadFile(profile),
              "LANGUAGEFILE=" + s.P() + "MorvexTT.NLS\r\nCOUNTRYFILE=" + s.P() + "STATE_TT.NLS\r\n")
        << where;
    EXPECT_EQ(AfterBanner(r).front(), "[56321 " + profile + "]") << where << "\n" << r.output;
    EXPECT_FALSE(testkit::Exists(s.work_dir / "Morvex.INI")) << where;
    if (*c.profile) {
      EXPECT_FALSE(testkit::Exists(s.program_dir / "Morvex.INI")) << where;
      struct stat st;
      ASSERT_EQ(stat(fs::path(profile).parent_path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << where;
    }
  }
}

// The user's profile place as an attacker leaves it (XDG_CONFIG_HOME kept
// by sudo -E): a dangling link to a file to be made, or another user's
// profile. The first run's choice never goes through the link nor into the
// other user's file (rewritten by root it would become root's own); it goes
// into the current directory's profile, and the other user's is left out
// with a warning.
TEST(ProfileStackTest, TheChoiceNeverGoesThroughALinkOrIntoAnotherUsersProfile) {
  if (geteuid() != 0) GTEST_FAIL() << "needs root: run the tests as root";
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "dangling link" : "another user's profile");
    Places s;
    const std::string xdg = s.home_dir / "xdg";
    const std::string profile = xdg + "/morvex/Morvex.INI";
    const std::string victim = s.home_dir / "victim";
    fs::create_directories(xdg + "/morvex");
    fs::create_directories(victim);
    const std::string others = "DISK80=" + victim + "/disk.img\r\n";
    if (link) {
      ASSERT_EQ(symlink((victim + "/made").c_str(), profile.c_str()), 0);
    } else {
      testkit::WriteFile(profile, others);
      ASSERT_EQ(chown(profile.c_str(), 12345, 12345), 0);
    }
    testkit::RunResult r = s.Run({"/?"}, "2\n", {"XDG_CONFIG_HOME=" + xdg});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(Asked(r)) << r.output;
    r = s.Run({"-V"}, "", {"XDG_CONFIG_HOME=" + xdg});
    EXPECT_FALSE(Asked(r)) << r.output;
    EXPECT_FALSE(testkit::Exists(victim + "/made"));
    struct stat st;
    ASSERT_EQ(lstat(profile.c_str(), &st), 0);
    if (link) {
      EXPECT_TRUE(S_ISLNK(st.st_mode));
    } else {
      EXPECT_EQ(st.st_uid, 12345u);
      EXPECT_EQ(testkit::ReadFile(profile), others);
      // Who else: user 12345 (and, under a umask that lets the group write,
      // its group too).
      EXPECT_EQ(r.Errors().front().rfind("[7110][56370 " + profile + " user 12345", 0), 0u)
          << r.output;
    }
    const std::string current = Canonical(s.work_dir.path()) + "/Morvex.INI";
    EXPECT_EQ(testkit::ReadFile(current), "LANGUAGEFILE=" + s.P() + "MorvexTT.NLS\r\nCOUNTRYFILE=" +
                                              s.P() + "STATE_TT.NLS\r\n");
    EXPECT_EQ(AfterBanner(r).front(), "[56321 " + current + "]") << r.output;
  }
}

TEST(CommandLineTest, HelpAndVersionAsTheFirstArgument) {
  Places s;
  testkit::WriteFile(s.work_dir / "Morvex.INI",
                     "LanguageFile=MorvexTT.NLS\r\nCountryFile=STATE_TT.NLS\r\n");
  const testkit::RunResult help = s.Run({"/?"});
  ASSERT_EQ(help.code, 0) << help.output;
  ASSERT_NE(help.output.find("[help 0]"), std::string::npos) << help.output;
  const std::vector<std::string> version = {
      "[56321 " + Canonical(s.work_dir.path()) + "/Morvex.INI]",
      "[56323 " + s.P() + "MorvexTT.NLS]", "[56324 " + s.P() + "STATE_TT.NLS]"};
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* shows;  // "help", "version", "unknown" (an error) or "neither"
  };
  const Case cases[] = {
      {{"--help"}, 0, "help"},
      {{"-h"}, 0, "help"},
      {{"-h", "/a=d"}, 0, "help"},
      {{"--version"}, 0, "version"},
      {{"-V"}, 0, "version"},
      {{"-V", "/a=x"}, 0, "version"},
      // Only as the first argument, and only these spellings: any other word
      // in the form of such an option is an error that names it, before the
      // disk is looked at (with the ERRORCODE given before it); a word
      // without "/" ends the parameters (a SHOW of the unmapped drive 80h).
      {{"/a=s", "--help"}, 255, "unknown"},
      {{"--HELP"}, 255, "unknown"},
      {{"-v"}, 255, "unknown"},
      {{"--bogus", "/a=s"}, 255, "unknown"},
      {{"/e=7", "/a=s", "x", "-V"}, 7, "unknown"},
      {{"help"}, 255, "neither"},
  };
  for (const Case& c : cases) {
    testkit::RunResult r = s.Run(c.args);
    std::string args;
    for (const std::string& a : c.args) args += a + " ";
    EXPECT_EQ(r.code, c.code) << args << "\n" << r.output;
    if (std::string(c.shows) == "help") {
      EXPECT_EQ(r.output, help.output) << args;
    } else if (std::string(c.shows) == "version") {
      EXPECT_EQ(AfterBanner(r), version) << args << r.output;
    } else if (std::string(c.shows) == "unknown") {
      EXPECT_EQ(testkit::LinesOf(r.out), std::vector<std::string>{}) << args;
      EXPECT_TRUE(r.BannerOnErrors()) << r.err;
      const std::string word =
          c.args[c.args.size() == 1 || c.args[0][0] == '-' ? 0 : c.args.size() - 1];
      EXPECT_EQ(r.Errors(), std::vector<std::string>{"[37080]: [56450 " + word + "]"}) << args;
    } else {
      // The word ignored, and why the drive cannot be used: all on standard
      // error, after the banner; standard output holds nothing.
      EXPECT_EQ(AfterBanner(r), std::vector<std::string>{}) << args;
      const std::string ignored = c.args.front() == "/a=s" ? c.args[1] : c.args[0];
      EXPECT_EQ(r.Errors(),
                (std::vector<std::string>{"[7110][56420 " + ignored + "]",
                                          "[36412 170]128: [bios 170]", "[56400 80h DISK80]",
                                          "  " + Canonical(s.work_dir.path()) + "/Morvex.INI"}))
          << args;
    }
  }
}

// Another run holds the disk: after a second of waiting the run says so,
// once, and goes on when the disk is free.
TEST(LockWaitTest, AWaitOfMoreThanASecondIsReportedOnce) {
  struct Case {
    int hold_ms;
    int lines;
  };
  for (const Case c : {Case{2500, 1}, Case{300, 0}}) {
    Places s;
    testkit::WriteFile(
        s.work_dir / "Morvex.INI",
        "LanguageFile=MorvexTT.NLS\r\nCountryFile=STATE_TT.NLS\r\nDISK80=disk.img\r\n");
    testkit::WriteFile(s.work_dir / "disk.img", testkit::BlankImage(63 * 16));
    int fd = open((s.work_dir / "disk.img").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::thread release([fd, c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.hold_ms));
      close(fd);
    });
    auto start = std::chrono::steady_clock::now();
    testkit::RunResult r = s.Run({"/a=s"});
    auto took = std::chrono::steady_clock::now() - start;
    release.join();
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_GE(took, std::chrono::milliseconds(c.hold_ms - 50));
    // The wait is told where the errors go: a script that sends the output
    // away still shows why the run stands still.
    EXPECT_EQ(r.Errors(), std::vector<std::string>(static_cast<size_t>(c.lines), "[56320 80h]"));
    std::vector<std::string> lines = AfterBanner(r);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("[31090]", 0), 0u) << "SHOW follows\n" << r.output;
  }
}

}  // namespace
