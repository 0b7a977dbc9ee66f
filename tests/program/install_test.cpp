// An installed Morvex (cmake --install, as make install does it) used by a
// person without root: the layout of the installed files, the language menu
// whose choice must be remembered although the program's directory cannot be
// written, and a disk of the user's own.
#include <gtest/gtest.h>
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;

// The user without root that the runs act as when the tests run as root:
// a test account with a private group of its own, as Debian's adduser
// makes them (under umask 002 its files are group-writable, and trusted).
uid_t User() { return testkit::UidOf("morvex-u2"); }
gid_t UserGroup() {
  const struct passwd* pw = getpwuid(User());
  return pw != nullptr ? pw->pw_gid : User();
}
const char kPrompt[] = "enter number of desired language or \"q\" to quit: ";

bool IsRoot() { return geteuid() == 0; }

// The full path of a command on PATH, or empty.
std::string Which(const std::string& command) {
  testkit::RunResult r =
      testkit::RunProgram("/bin/sh", {"-c", "command -v " + command}, "/", "", 10);
  if (r.code != 0 || r.output.empty()) return "";
  return r.output.substr(0, r.output.find('\n'));
}

std::string Canonical(const std::string& path) { return fs::canonical(path).string(); }

std::string Gunzipped(const std::string& path) {
  return testkit::RunProgram("/bin/sh", {"-c", "gzip -dc '" + path + "'"}, "/").output;
}

// Runs a program the way a user without root would: as root through setpriv
// as the test user (HOME pointed at home), otherwise directly; under umask
// 002, as a user with a private group may work, so that the files the run
// makes could be group-writable.
testkit::RunResult RunAsUser(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd, const std::string& home,
                             const std::string& input = "") {
  std::vector<std::string> all;
  std::string runner = "/usr/bin/env";
  if (IsRoot()) {
    runner = Which("setpriv");
    all = {"--reuid=" + std::to_string(User()), "--regid=" + std::to_string(UserGroup()),
           "--clear-groups", "env"};
  }
  all.push_back("HOME=" + home);
  all.insert(all.end(), {"/bin/sh", "-c", "umask 002 && exec \"$0\" \"$@\""});
  all.push_back(program);
  all.insert(all.end(), args.begin(), args.end());
  return testkit::RunProgram(runner, all, cwd, input);
}

// Makes a directory usable by the user that RunAsUser runs as: owned by it
// when we are root, so that it can write there.
void GiveToUser(const std::string& dir) {
  if (IsRoot()) {
    ASSERT_EQ(chown(dir.c_str(), User(), UserGroup()), 0) << dir;
  }
}

// Opens a scratch directory (0700 from mkdtemp) for others to pass through.
void OpenForOthers(const std::string& dir) { ASSERT_EQ(chmod(dir.c_str(), 0755), 0) << dir; }

bool Asked(const testkit::RunResult& r) { return r.output.find(kPrompt) != std::string::npos; }

// The menu number of a display text ("English (USA)"), or empty.
std::string MenuNumber(const testkit::RunResult& r, const std::string& display) {
  for (const std::string& line : r.Lines()) {
    size_t p = line.find(") ");
    if (p != std::string::npos && line.compare(p + 2, std::string::npos, display) == 0) {
      return line.substr(0, p);
    }
  }
  return "";
}

// The value of a key in a shipped language file.
std::string ShippedValue(const std::string& file, const std::string& key) {
  std::string text = testkit::ReadFile(std::string(MORVEX_SOURCE_DIR) + "/lang/" + file);
  size_t p = text.find("\n" + key + "=");
  if (p == std::string::npos) return "";
  p += key.size() + 2;
  return text.substr(p, text.find_first_of("\r\n", p) - p);
}

std::string Profile(const std::string& lang_dir, const std::string& language,
                    const std::string& country) {
  return "LANGUAGEFILE=" + lang_dir + language + "\r\nCOUNTRYFILE=" + lang_dir + country + "\r\n";
}

// A directory with a copy of the program and two tiny language files.
struct ProgramDir {
  testkit::ScratchDir dir;
  std::string program;
  std::string path;  // as the program sees its own directory

  ProgramDir() {
    OpenForOthers(dir.path());
    program = dir / "morvex";
    fs::copy_file(MORVEX_BINARY, program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    testkit::WriteFile(dir / "MorvexEN.NLS", "LANGUAGE=English\r\nCOUNTRIES=US\r\n");
    testkit::WriteFile(dir / "STATE_US.NLS", "COUNTRY=USA\r\n");
    path = Canonical(dir.path()) + "/";
  }
  ~ProgramDir() { chmod(dir.path().c_str(), 0755); }  // so that it can be removed
  // The directory as an installed one: nobody but root may write it.
  void MakeReadOnly() const { ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0); }
};

// A work directory of the user's own, also serving as its home unless a
// home is given.
struct WorkDir {
  testkit::ScratchDir dir;
  std::string path;
  std::string home;
  explicit WorkDir(const std::string& home_dir = "") {
    OpenForOthers(dir.path());
    GiveToUser(dir.path());
    path = Canonical(dir.path()) + "/";
    home = home_dir.empty() ? dir.path() : home_dir;
  }
  testkit::RunResult Run(const ProgramDir& p, const std::vector<std::string>& args,
                         const std::string& input = "") const {
    return RunAsUser(p.program, args, dir.path(), home, input);
  }
  std::string UserProfile() const { return dir / ".config/morvex/Morvex.INI"; }
};

bool CanRunAsUser() { return !IsRoot() || !Which("setpriv").empty(); }

// A home that cannot be written (nobody's own is /nonexistent): the choice
// goes into the current directory, never beside the program.
TEST(ReadOnlyProgramDirTest, WithoutAHomeTheChoiceIsRememberedInTheCurrentDirectory) {
  if (!CanRunAsUser()) GTEST_SKIP() << "running as root needs setpriv to drop root";
  ProgramDir program;
  program.MakeReadOnly();
  WorkDir work("/nonexistent");

  testkit::RunResult r = work.Run(program, {"/a=s"}, "1\n");
  EXPECT_EQ(r.code, 255) << "no disk is mapped yet\n" << r.output;
  EXPECT_TRUE(Asked(r)) << r.output;
  EXPECT_FALSE(testkit::Exists(program.dir / "Morvex.INI"));
  EXPECT_EQ(testkit::ReadFile(work.dir / "Morvex.INI"),
            Profile(program.path, "MorvexEN.NLS", "STATE_US.NLS"));

  // The next run from there asks nothing; the user maps a disk in the same
  // profile, relative to it.
  testkit::WriteFile(work.dir / "disk.img", testkit::BlankImage(64));
  GiveToUser(work.dir / "disk.img");
  testkit::WriteFile(work.dir / "Morvex.INI",
                     testkit::ReadFile(work.dir / "Morvex.INI") + "DISK80=disk.img\r\n");
  r = work.Run(program, {"/a=p", "/t=\"B\""});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_FALSE(Asked(r)) << r.output;
  r = work.Run(program, {"/a=g", "/t=errorlevel"});
  EXPECT_EQ(r.code, 66) << r.output;

  // A directory without a profile of its own gets the menu again.
  WorkDir elsewhere("/nonexistent");
  r = elsewhere.Run(program, {}, "q\n");
  EXPECT_EQ(r.code, 255) << r.output;
  EXPECT_TRUE(Asked(r)) << r.output;
  EXPECT_FALSE(testkit::Exists(elsewhere.dir / "Morvex.INI"));
}

TEST(ReadOnlyProgramDirTest, NothingWritableLeavesTheMenuForTheNextRun) {
  if (!CanRunAsUser()) GTEST_SKIP() << "running as root needs setpriv to drop root";
  ProgramDir program;
  program.MakeReadOnly();
  // The current directory is the program's own: there is no other place.
  testkit::RunResult r =
      RunAsUser(program.program, {"/?"}, program.dir.path(), program.dir.path(), "1\n");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Asked(r)) << r.output;
  EXPECT_FALSE(testkit::Exists(program.dir / "Morvex.INI"));
}

TEST(UserProfileTest, AProfileWithOnlyADiskGetsTheLanguagesBesideTheProgram) {
  if (!CanRunAsUser()) GTEST_SKIP() << "running as root needs setpriv to drop root";
  ProgramDir program;
  program.MakeReadOnly();
  WorkDir work;
  testkit::WriteFile(work.dir / "Morvex.INI", "DISK80=disk.img\r\n");
  testkit::WriteFile(work.dir / "disk.img", testkit::BlankImage(64));
  GiveToUser(work.dir / "Morvex.INI");
  GiveToUser(work.dir / "disk.img");

  testkit::RunResult r = work.Run(program, {"/a=p", "/t=\"B\""}, "1\n");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Asked(r)) << r.output;
  EXPECT_EQ(testkit::ReadFile(work.dir / "Morvex.INI"), "DISK80=disk.img\r\n");
  EXPECT_EQ(testkit::ReadFile(work.UserProfile()),
            Profile(program.path, "MorvexEN.NLS", "STATE_US.NLS"));
  // Made under umask 002, yet nobody else may write it: the next run reads it.
  struct stat st;
  ASSERT_EQ(stat(work.UserProfile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u) << std::oct << st.st_mode;
  r = work.Run(program, {"/a=g", "/t=errorlevel"});
  EXPECT_EQ(r.code, 66) << r.output;
  EXPECT_FALSE(Asked(r)) << r.output;
}

// Under umask 002 the user's files are group-writable: the user's private
// group adds nobody, so a profile and an image of 0664 in a directory of
// 0775 are the user's own; the same profile writable by a group the user
// shares with another is left out, with the group, a member and the chmod
// that helps. The test texts show the message numbers.
TEST(UserProfileTest, TheUsersPrivateGroupMayWriteButNotASharedOne) {
  if (!IsRoot()) GTEST_SKIP() << "the test accounts are used as root";
  ProgramDir program;
  for (const char* name : {"MorvexTT.NLS", "STATE_TT.NLS"}) {
    fs::copy_file(std::string(MORVEX_SOURCE_DIR) + "/tests/data/" + name, program.dir / name);
    ASSERT_EQ(chmod((program.dir / name).c_str(), 0644), 0);
  }
  program.MakeReadOnly();
  WorkDir work;
  const std::string config = work.dir / ".config/morvex";
  fs::create_directories(config);
  testkit::WriteFile(config + "/Morvex.INI", Profile(program.path, "MorvexTT.NLS", "STATE_TT.NLS"));
  const std::string profile = work.dir / "Morvex.INI";
  testkit::WriteFile(profile, "DISK80=disk.img\r\n");
  testkit::WriteFile(work.dir / "disk.img", testkit::BlankImage(64));
  for (const std::string& f :
       {work.dir / ".config", config, config + "/Morvex.INI", profile, work.dir / "disk.img"}) {
    GiveToUser(f);
  }
  for (const std::string& f : {profile, work.dir / "disk.img"})
    ASSERT_EQ(chmod(f.c_str(), 0664), 0);
  ASSERT_EQ(chmod(work.dir.path().c_str(), 0775), 0);

  testkit::RunResult r = work.Run(program, {"/a=p", "/t=\"B\""});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output.find("[5637"), std::string::npos) << r.output;
  r = work.Run(program, {"/a=g", "/t=errorlevel"});
  EXPECT_EQ(r.code, 66) << r.output;

  ASSERT_EQ(chown(profile.c_str(), User(), testkit::GidOf("morvex-pair")), 0);
  r = work.Run(program, {"/a=g", "/t=errorlevel"});
  EXPECT_NE(r.code, 66) << "the disk of that profile was read\n" << r.output;
  const std::string shown = work.path + "Morvex.INI";
  EXPECT_NE(r.err.find("[7110][56371 " + shown +
                       " group morvex-pair, whose members include morvex-u3]\n"
                       "[7110][56373 g-w " +
                       shown + "]\n"),
            std::string::npos)
      << r.output;
}

TEST(UserProfileTest, NoLanguagesAnywhereNameTheProfileDirectory) {
  testkit::ScratchDir program;
  fs::copy_file(MORVEX_BINARY, program / "morvex");
  fs::permissions(program / "morvex", fs::perms::owner_all);
  testkit::ScratchDir work;
  testkit::WriteFile(work / "Morvex.INI", "DISK80=disk.img\r\n");
  testkit::RunResult r = testkit::RunProgram(program / "morvex", {}, work.path(), "1\n");
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.Lines(), std::vector<std::string>{"error: no national language support files in " +
                                                Canonical(work.path()) + "/ found"});
}

// The language files are there but a group of others may replace them:
// the error comes after a warning for each that names who and the chmod
// that helps, in the English built into the program (no "String ... not
// found"), and --version says the same.
TEST(UserProfileTest, LanguageFilesLeftOutAreNamedBeforeTheError) {
  if (!IsRoot()) GTEST_SKIP() << "the test accounts are used as root";
  ProgramDir program;
  ASSERT_EQ(chown(program.dir.path().c_str(), 0, testkit::GidOf("morvex-pair")), 0);
  ASSERT_EQ(chmod(program.dir.path().c_str(), 0775), 0);
  WorkDir work;
  const std::string who =
      " is not read: it may be replaced (through its directory or a link on the way) by group "
      "morvex-pair, whose members include morvex-";
  const std::string fix = "Warning: To have it read, run: chmod g-w " + program.dir.path();
  testkit::RunResult r = work.Run(program, {"/a=s"});
  EXPECT_EQ(r.code, 255) << r.output;
  const std::vector<std::string> lines = testkit::LinesOf(r.err);
  ASSERT_EQ(lines.size(), 3u) << r.output;
  EXPECT_EQ(lines[0].rfind("Warning: " + program.dir.path() + "/MorvexEN.NLS" + who, 0), 0u)
      << r.output;
  EXPECT_EQ(lines[1], fix) << r.output;
  EXPECT_EQ(lines[2], "error: no national language support files in " + program.path + " found");
  r = work.Run(program, {"--version"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output.find("not found"), std::string::npos) << r.output;
  EXPECT_NE(r.err.find(fix + "\n"), std::string::npos) << r.output;
}

// make install PREFIX=... runs cmake --install --strip on the build directory.
class InstalledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "the install is tried as another user, which needs root";
    if (Which("setpriv").empty()) SKIP_FOR_MISSING_TOOL("setpriv (util-linux)");
    if (Which("cmake").empty()) SKIP_FOR_MISSING_TOOL("cmake");
    OpenForOthers(prefix_.path());
    testkit::RunResult r = testkit::RunProgram(
        "/bin/sh",
        // Under a umask that lets the group write: the
        // directories are made 0755 all the same.
        {"-c", "umask 002 && cmake --install '" + std::string(MORVEX_BUILD_DIR) +
                   "' --strip --prefix '" + prefix_.path() + "'"},
        "/");
    ASSERT_EQ(r.code, 0) << r.output;
    lib_ = Canonical(prefix_ / "lib/morvex") + "/";
  }
  testkit::ScratchDir prefix_;
  std::string lib_;
};

TEST_F(InstalledTest, TheProgramItsFilesALinkAndTheManualPage) {
  struct stat st;
  ASSERT_EQ(stat((lib_ + "morvex").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0555, 0555u) << "readable and executable by everyone";
  for (const std::string& dir : {lib_, prefix_ / "lib", prefix_ / "bin", prefix_ / "share/man"}) {
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
  }
  for (const auto& entry : fs::directory_iterator(std::string(MORVEX_SOURCE_DIR) + "/lang")) {
    std::string name = entry.path().filename().string();
    EXPECT_EQ(testkit::ReadFile(lib_ + name), testkit::ReadFile(entry.path().string())) << name;
  }
  std::string link = prefix_ / "bin/morvex";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link).string(), "../lib/morvex/morvex");
  EXPECT_EQ(Gunzipped(prefix_ / "share/man/man1/morvex.1.gz"),
            testkit::ReadFile(std::string(MORVEX_SOURCE_DIR) + "/doc/morvex.1"));
  EXPECT_EQ(testkit::ReadFile(prefix_ / "share/bash-completion/completions/morvex"),
            testkit::ReadFile(std::string(MORVEX_SOURCE_DIR) + "/completion/morvex"));
  EXPECT_TRUE(testkit::Exists(prefix_ / "share/doc/morvex/copyright"));
  EXPECT_FALSE(testkit::Exists(lib_ + "Morvex.INI")) << "the first run chooses the language";
  // Stripped: no symbol table.
  testkit::RunResult r =
      testkit::RunProgram("/bin/sh", {"-c", "readelf -S '" + lib_ + "morvex'"}, "/");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output.find(".symtab"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(".text"), std::string::npos) << r.output;
}

// make uninstall with a PREFIX: what the install put under that PREFIX goes
// and nothing else; the program's directory goes, and a file of the user's
// own there stays. Another PREFIX, where nothing is installed, is told so
// and leaves this install whole, whatever install the build made last.
TEST_F(InstalledTest, MakeUninstallRemovesWhatWasInstalled) {
  if (Which("make").empty()) SKIP_FOR_MISSING_TOOL("make");
  const auto uninstall_in = [](const std::string& prefix) {
    return "make -s -C '" + std::string(MORVEX_SOURCE_DIR) + "' uninstall BUILD='" +
           std::string(MORVEX_BUILD_DIR) + "' PREFIX='" + prefix + "'";
  };
  const std::string uninstall = uninstall_in(prefix_.path());
  testkit::ScratchDir other;
  testkit::RunResult r = testkit::RunProgram("/bin/sh", {"-c", uninstall_in(other.path())}, "/");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.out, "nothing of morvex is installed in " + Canonical(other.path()) + "\n");
  EXPECT_TRUE(testkit::Exists(prefix_ / "bin/morvex")) << "the link still leads to the program";
  EXPECT_TRUE(testkit::Exists(lib_ + "MorvexEN.NLS"));
  // An empty PREFIX names no directory: make says so and does nothing.
  for (const char* goal : {"uninstall", "install"}) {
    r = testkit::RunProgram(
        "/bin/sh",
        {"-c", "make -s -C '" + std::string(MORVEX_SOURCE_DIR) + "' " + goal + " PREFIX="}, "/");
    EXPECT_NE(r.code, 0) << r.output;
    EXPECT_NE(r.err.find("PREFIX is empty"), std::string::npos) << goal << ": " << r.err;
  }
  EXPECT_TRUE(testkit::Exists(prefix_ / "bin/morvex"));

  r = testkit::RunProgram("/bin/sh", {"-c", uninstall}, "/");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.out.find("removed " + Canonical(prefix_.path()) + "/bin/morvex\n"), std::string::npos)
      << r.out;
  for (const auto& e : fs::recursive_directory_iterator(prefix_.path())) {
    EXPECT_TRUE(fs::is_directory(e.path()) && !fs::is_symlink(e.path())) << e.path();
  }
  EXPECT_FALSE(testkit::Exists(prefix_ / "lib/morvex"));
  EXPECT_FALSE(testkit::Exists(prefix_ / "share/doc/morvex"));

  SetUp();
  testkit::WriteFile(lib_ + "Morvex.INI", "DISK80=mine.img\r\n");
  r = testkit::RunProgram("/bin/sh", {"-c", uninstall}, "/");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(testkit::ReadFile(lib_ + "Morvex.INI"), "DISK80=mine.img\r\n");
  EXPECT_FALSE(testkit::Exists(lib_ + "morvex"));
}

// The installed completion, loaded as bash-completion loads it, and asked
// through its function as readline asks it.
TEST_F(InstalledTest, BashCompletesParametersAndActions) {
  if (Which("bash").empty()) SKIP_FOR_MISSING_TOOL("bash");
  const std::string script = prefix_ / "share/bash-completion/completions/morvex";
  testkit::ScratchDir work;
  testkit::WriteFile(work / "track0.bin", "");
  testkit::WriteFile(work / "notes.txt", "");
  std::filesystem::create_directories(work / "dir/deeper");
  testkit::WriteFile(work / "dir/t0.bin", "");
  struct Case {
    std::string ask;  // compgen: the word; otherwise the line up to the cursor
    std::string offered;
  };
  const Case cases[] = {
      {"compgen /ac", "/ACTION="},
      {"compgen /action=", "GET PUT DELETE BACKUP RESTORE SHOW g p d b r s"},
      {"compgen /v", "/VERBOSE /v"},
      {"compgen /a=p", "PUT p"},  // readline puts it after the "="
      {"compgen /A=re", "RESTORE"},
      {"compgen /d=", "x80 x81 x82 x83"},
      // A directory with the "\" of a path inside a value after it: typed
      // without quotes as "\\", inside a double quote as it stands.
      {"compgen /t=", "ERRORLEVEL dir\\\\ notes.txt track0.bin"},
      {"line morvex /t=di", "dir\\\\"},
      {"line morvex /t=dir\\\\", "dir\\\\t0.bin dir\\\\deeper\\\\"},
      {"line morvex /a=b /TRANS=dir\\\\t", "dir\\\\t0.bin"},
      {"line morvex \"/t=dir\\d", "/t=dir\\deeper\\"},
      {"compgen /t=tr", "track0.bin"},
      {"compgen /ERRORCODE=", ""},
      {"line morvex /e", "/ERRORCODE= /e="},
      {"line morvex -", "--help --version -h -V"},
      {"line morvex /a=s -", ""},  // only as the first word
      {"line morvex /a=g /t=E", "ERRORLEVEL"},
  };
  for (const Case& c : cases) {
    std::string ask;
    if (c.ask.rfind("compgen ", 0) == 0) {
      ask = "compgen -F _morvex -- '" + c.ask.substr(8) + "' 2>/dev/null";
    } else {
      const std::string line = c.ask.substr(5);
      ask = "COMP_LINE='" + line +
            "'; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<< \"$COMP_LINE\"; "
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _morvex morvex; printf '%s\\n' "
            "\"${COMPREPLY[@]}\"";
    }
    testkit::RunResult r = testkit::RunProgram(
        "/bin/bash", {"-c", ". '" + script + "' && complete -p morvex && " + ask + " | sort -f"},
        work.path());
    ASSERT_EQ(r.code, 0) << c.ask << "\n" << r.output;
    std::vector<std::string> lines = r.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "complete -F _morvex morvex");
    std::string offered;
    for (size_t i = 1; i < lines.size(); ++i) offered += (i > 1 ? " " : "") + lines[i];
    std::vector<std::string> want;
    std::string w;
    for (char ch : c.offered + " ") {
      if (ch != ' ') {
        w += ch;
      } else if (!w.empty()) {
        want.push_back(w);
        w.clear();
      }
    }
    std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
      return strcasecmp(a.c_str(), b.c_str()) < 0;
    });
    std::string expected;
    for (const std::string& x : want) expected += (expected.empty() ? "" : " ") + x;
    EXPECT_EQ(offered, expected) << c.ask;
  }
}

// Every file under a directory with its bytes (links as their target).
std::string TreeOf(const std::string& dir) {
  std::string all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    all += e.path().string() + "\n";
    if (fs::is_symlink(e.path())) {
      all += "-> " + fs::read_symlink(e.path()).string() + "\n";
    } else if (fs::is_regular_file(e.path())) {
      all += testkit::ReadFile(e.path().string()) + "\n";
    }
  }
  return all;
}

// The installation belongs to the user here, as one made with
// make install PREFIX=$HOME/.local does: the program could write there, and
// must not.
TEST_F(InstalledTest, AUserChoosesALanguageOnceAndNothingIsWrittenIntoThePrefix) {
  const std::string program = prefix_ / "bin/morvex";
  testkit::RunResult r = testkit::RunProgram(
      "/bin/sh", {"-c", "chown -R " + std::to_string(User()) + " '" + prefix_.path() + "'"}, "/");
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string installed = TreeOf(prefix_.path());
  WorkDir work;

  // A look at the menu, then leaving it: nothing is written.
  r = RunAsUser(program, {}, work.dir.path(), work.home, "q\n");
  EXPECT_EQ(r.code, 255) << r.output;
  std::string english = MenuNumber(r, "English (United States)");
  ASSERT_FALSE(english.empty()) << r.output;
  EXPECT_FALSE(testkit::Exists(work.dir / ".config"));

  // The choice: the help follows in English, and the profile goes into the
  // user's configuration directory, which every later run reads.
  r = RunAsUser(program, {}, work.dir.path(), work.home, english + "\n");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find(ShippedValue("MorvexEN.NLS", "Helpline0")), std::string::npos)
      << r.output;
  EXPECT_EQ(testkit::ReadFile(work.UserProfile()), Profile(lib_, "MorvexEN.NLS", "STATE_US.NLS"));
  EXPECT_FALSE(testkit::Exists(work.dir / "Morvex.INI"));

  // A directory's own profile maps its disk.
  testkit::WriteFile(work.dir / "disk.img", testkit::BlankImage(63 * 16 * 4));
  GiveToUser(work.dir / "disk.img");
  testkit::WriteFile(work.dir / "Morvex.INI", "DISK80=disk.img\r\n");
  r = RunAsUser(program, {"/a=p", "/t=\"B\""}, work.dir.path(), work.home);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_FALSE(Asked(r)) << r.output;
  r = RunAsUser(program, {"/a=g", "/t=errorlevel"}, work.dir.path(), work.home);
  EXPECT_EQ(r.code, 66) << r.output;
  EXPECT_EQ(TreeOf(prefix_.path()), installed);
}

// make package: the Debian package of this build, checked by lintian, then
// installed into a scratch root, used by a user with a home, and purged.
TEST(PackageTest, PassesLintianAndLeavesNothingBehind) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the package is made from the normal build, not the sanitizer build";
#endif
  for (const char* tool : {"cpack", "lintian", "dpkg", "dpkg-deb"}) {
    if (Which(tool).empty()) SKIP_FOR_MISSING_TOOL(tool);
  }
  testkit::ScratchDir out;
  testkit::RunResult r = testkit::RunProgram(
      "/bin/sh",
      {"-c", "cpack -G DEB --config '" + std::string(MORVEX_BUILD_DIR) +
                 "/CPackConfig.cmake' -B '" + out.path() + "' && ls '" + out.path() + "'/*.deb"},
      "/", "", 300);
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string deb = testkit::LinesOf(r.out).back();

  r = testkit::RunProgram("/bin/sh", {"-c", "lintian --fail-on error '" + deb + "' 2>&1"}, "/", "",
                          300);
  EXPECT_EQ(r.code, 0) << r.output;
  for (const std::string& line : r.Lines()) {
    EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
  }

  r = testkit::RunProgram("/bin/sh", {"-c", "dpkg-deb -c '" + deb + "'"}, "/");
  ASSERT_EQ(r.code, 0) << r.output;
  for (const char* path : {"./usr/lib/morvex/morvex", "./usr/bin/morvex -> ../lib/morvex/morvex",
                           "./usr/share/man/man1/morvex.1.gz", "./usr/share/doc/morvex/copyright",
                           "./usr/share/bash-completion/completions/morvex"}) {
    EXPECT_NE(r.output.find(path), std::string::npos) << path << "\n" << r.output;
  }

  // A root of its own: the package as dpkg installs it.
  testkit::ScratchDir root;
  fs::create_directories(root / "var/lib/dpkg/info");
  fs::create_directories(root / "var/lib/dpkg/updates");
  testkit::WriteFile(root / "var/lib/dpkg/status", "");
  const std::string dpkg = "dpkg --root='" + root.path() +
                           "' --force-not-root --force-script-chrootless --log=/dev/null ";
  r = testkit::RunProgram("/bin/sh", {"-c", dpkg + "-i '" + deb + "'"}, "/");
  ASSERT_EQ(r.code, 0) << r.output;
  testkit::ScratchDir home;
  testkit::ScratchDir work;
  r = testkit::RunProgram(root / "usr/bin/morvex", {"/?"}, work.path(), "1\n", 60,
                          {"HOME=" + home.path()});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(testkit::Exists(home / ".config/morvex/Morvex.INI")) << r.output;
  r = testkit::RunProgram("/bin/sh", {"-c", dpkg + "-r morvex"}, "/");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_FALSE(testkit::Exists(root / "usr")) << TreeOf(root / "usr");
}

TEST(ManualPageTest, RendersWithoutWarningsAndNamesEveryParameter) {
  if (Which("man").empty()) SKIP_FOR_MISSING_TOOL("man");
  const std::string page = std::string(MORVEX_SOURCE_DIR) + "/doc/morvex.1";
  testkit::RunResult r = testkit::RunProgram(
      "/bin/sh", {"-c", "MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null"}, "/");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output, "") << "warnings of man:\n" << r.output;

  r = testkit::RunProgram("/bin/sh", {"-c", "MANWIDTH=80 man -l '" + page + "'"}, "/");
  ASSERT_EQ(r.code, 0) << r.output;
  std::string text;  // without the overstrike of bold and underlined letters
  for (char c : r.output) {
    if (c == '\b') {
      if (!text.empty()) text.pop_back();
    } else {
      text += c;
    }
  }
  const char* forms[] = {"/ACTION=",   "/a=",          "/TRANS=",     "/t=",     "/DISK=",
                         "/d=",        "/RANGE=",      "/r=",         "/INDEX=", "/i=",
                         "/FILL=",     "/f=",          "/ERRORCODE=", "/e=",     "/BATCH",
                         "/b",         "/VERBOSE",     "/v",          "/?",      "GET",
                         "PUT",        "DELETE",       "BACKUP",      "RESTORE", "SHOW",
                         "ERRORLEVEL", "LanguageFile", "CountryFile", "DISKhh",  "SECTORShh",
                         "Morvex.INI", "EXIT STATUS"};
  for (const char* form : forms) {
    EXPECT_NE(text.find(form), std::string::npos) << form;
  }
}

}  // namespace
