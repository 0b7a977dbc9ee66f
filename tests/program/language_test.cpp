// The start-up of the real program: the profile file, the language menu and
// the remembered choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit.h"

namespace {

namespace fs = std::filesystem;

const char kPrompt[] = "enter number of desired language or \"q\" to quit: ";

// A directory with a copy of the program and two tiny language files:
// German for Germany, English for Great Britain and the USA.
struct Site {
  testkit::ScratchDir dir;
  std::string path;  // as the program sees its own directory

  explicit Site(bool with_languages = true) {
    fs::copy_file(MORVEX_BINARY, dir / "morvex");
    fs::permissions(dir / "morvex", fs::perms::owner_all);
    path = fs::canonical(dir.path()).string() + "/";
    if (with_languages) AddLanguages(dir.path());
  }
  static void AddLanguages(const std::string& d) {
    testkit::WriteFile(d + "/MorvexEN.NLS", "LANGUAGE=English\r\nCOUNTRIES=US,GB\r\n14283=YN\r\n");
    testkit::WriteFile(d + "/MorvexDE.NLS", "LANGUAGE=Deutsch\r\nCOUNTRIES=DE\r\n14283=JN\r\n");
    testkit::WriteFile(d + "/STATE_US.NLS", "COUNTRY=USA\r\n");
    testkit::WriteFile(d + "/STATE_GB.NLS", "COUNTRY=Great Britain\r\n");
    testkit::WriteFile(d + "/STATE_DE.NLS", "COUNTRY=Deutschland\r\n");
  }
  testkit::RunResult Run(const std::string& input, const std::string& cwd = "",
                         const std::vector<std::string>& env = {},
                         const std::vector<std::string>& args = {}) const {
    return testkit::RunProgram(dir / "morvex", args, cwd.empty() ? dir.path() : cwd, input, 60,
                               env);
  }
  std::string Profile() const { return testkit::ReadFile(dir / "Morvex.INI"); }
};

const std::vector<std::string> kMenu = {"1) Deutsch (Deutschland)", "2) English (Great Britain)",
                                        "3) English (USA)"};

// The menu lines of a run, in order.
std::vector<std::string> MenuLines(const testkit::RunResult& r) {
  std::vector<std::string> lines;
  for (const std::string& line : r.Lines()) {
    if (line.size() > 3 && line.find(") ") != std::string::npos && line[0] >= '1' &&
        line[0] <= '9') {
      lines.push_back(line);
    }
  }
  return lines;
}

int Prompts(const testkit::RunResult& r) {
  int n = 0;
  for (size_t p = r.output.find(kPrompt); p != std::string::npos;
       p = r.output.find(kPrompt, p + 1)) {
    ++n;
  }
  return n;
}

TEST(LanguageMenuTest, AChoiceIsRememberedInTheProfile) {
  Site site;
  testkit::RunResult r = site.Run("3\n");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(MenuLines(r), kMenu) << r.output;
  // The menu is a question: it comes first, where the errors go, so that it
  // is seen when the output is sent elsewhere.
  EXPECT_EQ(r.err.find(kMenu[0]), 0u) << "the menu comes first:\n" << r.err;
  EXPECT_EQ(r.out.find(kMenu[0]), std::string::npos) << r.out;
  EXPECT_EQ(Prompts(r), 1);
  EXPECT_EQ(site.Profile(), "LANGUAGEFILE=" + site.path +
                                "MorvexEN.NLS\r\nCOUNTRYFILE=" + site.path + "STATE_US.NLS\r\n");

  // The next run finds both files and asks nothing.
  r = site.Run("");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(MenuLines(r).empty()) << r.output;
  EXPECT_EQ(Prompts(r), 0) << r.output;

  // Once a chosen file is gone, the menu comes back.
  fs::remove(site.dir / "STATE_US.NLS");
  r = site.Run("1\n");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(MenuLines(r), std::vector<std::string>(kMenu.begin(), kMenu.begin() + 2));
  EXPECT_EQ(site.Profile(), "LANGUAGEFILE=" + site.path +
                                "MorvexDE.NLS\r\nCOUNTRYFILE=" + site.path + "STATE_DE.NLS\r\n");
}

TEST(LanguageMenuTest, OtherAnswersShowTheMenuAgain) {
  Site site;
  // Nothing, zero, beyond a byte, letters, a capital Q, one past the end, a sign.
  testkit::RunResult r = site.Run("\n0\n256\nx\n3x\nQ\n4\n-1\n2\n");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Prompts(r), 9) << r.output;
  EXPECT_EQ(MenuLines(r).size(), 9 * kMenu.size());
  EXPECT_EQ(site.Profile(), "LANGUAGEFILE=" + site.path +
                                "MorvexEN.NLS\r\nCOUNTRYFILE=" + site.path + "STATE_GB.NLS\r\n");
}

TEST(LanguageMenuTest, QuitEndsTheRunWith255) {
  for (const char* input : {"q\n", "q", "x\nq\n", "5\nq\n"}) {
    Site site;
    testkit::RunResult r = site.Run(input);
    EXPECT_EQ(r.code, 255) << "input " << input << "\n" << r.output;
    EXPECT_FALSE(testkit::Exists(site.dir / "Morvex.INI")) << input;
    std::vector<std::string> lines = r.Errors();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.back(), kPrompt) << input;
  }
}

// No one can answer (a boot script has no terminal): the language of the
// locale, where one is installed, else English, for this run only; it says
// so where the errors go and writes no profile.
TEST(LanguageMenuTest, EndOfInputTakesTheLocalesLanguageForThisRunOnly) {
  const char kSaid[] = "the input ended before an answer: this run only speaks ";
  const struct {
    std::vector<std::string> env;
    const char* language;
    const char* country;
    const char* display;
  } cases[] = {
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=de_DE.UTF-8"}, "DE", "DE", "Deutsch (Deutschland)"},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=de_AT.UTF-8"}, "DE", "DE", "Deutsch (Deutschland)"},
      {{"LC_ALL=en_GB.UTF-8", "LC_MESSAGES=de_DE", "LANG=de_DE"},
       "EN",
       "GB",
       "English (Great Britain)"},
      {{"LC_ALL=", "LC_MESSAGES=de_DE", "LANG=en_GB"}, "DE", "DE", "Deutsch (Deutschland)"},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=fr_FR.UTF-8"}, "EN", "US", "English (USA)"},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=en"}, "EN", "US", "English (USA)"},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=fr_GB"}, "EN", "GB", "English (Great Britain)"},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG=C.UTF-8"}, "EN", "US", "English (USA)"},
      {{"LC_ALL=", "LC_MESSAGES=", "LANG="}, "EN", "US", "English (USA)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env.back());
    for (const char* input : {"", "5\n"}) {
      Site site;
      testkit::RunResult r = site.Run(input, "", c.env);
      EXPECT_EQ(r.code, 0) << "the help of a run without parameters\n" << r.output;
      // The last prompt, then what the run does; the banner follows.
      std::vector<std::string> lines = r.Errors();
      size_t at = lines.size();
      for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == kPrompt) at = i + 1;
      }
      ASSERT_LT(at, lines.size()) << r.err;
      EXPECT_EQ(lines[at].rfind(kSaid + std::string(c.display) + ",", 0), 0u) << r.err;
      EXPECT_EQ(lines.at(at + 2), "Morvex v0.0") << r.err;
      EXPECT_FALSE(testkit::Exists(site.dir / "Morvex.INI")) << "no profile written";
      // The version names the files the run uses, and where they came from.
      r = site.Run("", "", c.env, {"--version"});
      EXPECT_EQ(r.code, 0) << r.output;
      std::vector<std::string> out = testkit::LinesOf(r.out);
      ASSERT_EQ(out.size(), 6u) << r.out;
      EXPECT_NE(out[4].find(site.path + "Morvex" + c.language + ".NLS (from the locale"),
                std::string::npos)
          << r.out;
      EXPECT_NE(out[5].find(site.path + "STATE_" + c.country + ".NLS"), std::string::npos) << r.out;
      EXPECT_FALSE(testkit::Exists(site.dir / "Morvex.INI")) << "no profile written";
    }
  }
}

TEST(LanguageMenuTest, NoLanguageFilesEndTheRunWith255) {
  Site site(false);
  testkit::WriteFile(site.dir / "STATE_US.NLS", "COUNTRY=USA\r\n");
  testkit::RunResult r = site.Run("1\n");
  EXPECT_EQ(r.code, 255);
  EXPECT_EQ(r.Lines(), std::vector<std::string>{"error: no national language support files in " +
                                                site.path + " found"});
}

TEST(LanguageMenuTest, AProfileInTheCurrentDirectoryOffersItsLanguages) {
  Site site(false);
  testkit::WriteFile(site.dir / "MorvexXX.NLS", "LANGUAGE=Beside\r\nCOUNTRIES=US\r\n");
  testkit::WriteFile(site.dir / "STATE_US.NLS", "COUNTRY=USA\r\n");
  testkit::ScratchDir work;
  Site::AddLanguages(work.path());
  testkit::WriteFile(work / "Morvex.INI", "# empty\r\n");
  std::string w = fs::canonical(work.path()).string() + "/";

  // The menu lists the languages of the current directory; without a home
  // directory the choice goes beside the program, and the profile of the
  // current directory stays as it was.
  testkit::RunResult r = site.Run("1\n", work.path());
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(MenuLines(r), kMenu) << r.output;
  EXPECT_EQ(site.Profile(),
            "LANGUAGEFILE=" + w + "MorvexDE.NLS\r\nCOUNTRYFILE=" + w + "STATE_DE.NLS\r\n");
  EXPECT_EQ(testkit::ReadFile(work / "Morvex.INI"), "# empty\r\n");

  r = site.Run("", work.path());
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Prompts(r), 0) << r.output;
}

TEST(LanguageMenuTest, BareNamesAreFoundBesideTheProgram) {
  Site site;
  testkit::WriteFile(site.dir / "Morvex.INI",
                     "LanguageFile=MORVEXDE.NLS\r\ncountryfile=state_de.nls\r\n");
  testkit::ScratchDir elsewhere;
  testkit::RunResult r = site.Run("", elsewhere.path());
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(Prompts(r), 0) << r.output;
  // The profile stays as it was written.
  EXPECT_EQ(site.Profile(), "LanguageFile=MORVEXDE.NLS\r\ncountryfile=state_de.nls\r\n");
}

}  // namespace
