/*
 * Checks how a profile of KEY=value lines is read and rewritten, using real files in scratch
 * directories. The reading tests go through Lookup, which writes the given bytes to a new file and
 * asks for one key; the writing tests use the ProfileWrite fixture and mostly compare the whole
 * file afterwards, so a change to another line shows too. Some tests alter state of the whole
 * process, such as the default profile, the kept profile, the umask, a file size limit or planned
 * faults. They set it back themselves, since later tests run in the same process.
 */
#include "nls/profile_file.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "seams/fault_plan.h"
#include "seams/host.h"
#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;
using testkit::T;

using testkit::ReadFile;
using testkit::ScratchDir;
using testkit::WriteFile;

// Sorted, because readdir gives the entries in no fixed order and the tests compare the result
// with an exact list.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Reads one key from a file holding the given bytes.
bool Lookup(const std::string& content, const std::string& key, std::string* value,
            bool ignore_case = true) {
  ScratchDir dir;
  WriteFile(dir / "p.ini", content);
  Text name = T(dir / "p.ini");
  // This text survives only if the read leaves its output alone, so the cases that find nothing
  // expect "untouched" rather than an empty value.
  Text found = "untouched";
  bool ok = ReadProfileKey(&name, T(key), &found, ignore_case);
  *value = Str(found);
  return ok;
}

// One line and the key asked of it; value is "untouched" where found is false.
struct KeyLineCase {
  std::string line;
  std::string key;
  bool ignore_case;
  bool found;
  std::string value;
};

// Only double quotes keep a # from starting a comment: K='a#b' gives 'a. Quotes are taken off when
// one matching pair encloses the whole value, and then the blanks outside them go too: K=  "x"
// gives x, but "K = v " keeps both blanks. Ignoring case covers the letters k and K, while the
// bytes 0x84 and 0x8E stay different.
TEST(ProfileKeyLine, QuotesCommentsAndKeys) {
  const KeyLineCase cases[] = {
      {"K=v # note", "K", true, true, "v "},
      {"K=\"v # note\"", "K", true, true, "v # note"},
      {"K='a#b'", "K", true, true, "'a"},
      {"K=  \"x\"  ", "K", true, true, "x"},
      {"K=\t'x'\t", "K", true, true, "x"},
      {"K=\"\"", "K", true, true, ""},
      {"K=\"", "K", true, true, "\""},
      {"K='v\"", "K", true, true, "'v\""},
      {"K=", "K", true, true, ""},
      {"K = v ", "K", true, true, " v "},
      {"\t K\t=\tv", "K", true, true, "\tv"},
      {"K==v=w", "K", true, true, "=v=w"},
      {"K=a \"# b\" # c", "K", true, true, "a \"# b\" "},
      {"K=it's # c", "K", true, true, "it's "},
      {"K=v\nX", "K", true, true, "v"},
      {std::string("K=a\0b", 5), "K", true, true, std::string("a\0b", 3)},
      {"=v", "=v", true, false, "untouched"},
      {"# K=v", "K", true, false, "untouched"},
      {"  #K=v", "K", true, false, "untouched"},
      {"K", "K", true, false, "untouched"},
      {"[Morvex]", "[Morvex]", true, false, "untouched"},
      {"\"K\"=v", "K", true, false, "untouched"},
      {"languagefile=x", "LanguageFile", true, true, "x"},
      {"languagefile=x", "LanguageFile", false, false, "untouched"},
      {"LanguageFile=x", "LanguageFile", false, true, "x"},
      {"\x84k=v", "\x84K", true, true, "v"},
      {"\x84k=v", "\x8eK", true, false, "untouched"},
  };
  for (const KeyLineCase& c : cases) {
    std::string value;
    EXPECT_EQ(Lookup(c.line + "\r\n", c.key, &value, c.ignore_case), c.found) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

// Leading blanks and the comment go, but blanks after the text stay: "x\t" comes back whole. A
// double quote that is never closed still protects the # behind it.
TEST(ProfileKeyLine, SignificantText) {
  const std::pair<std::string, std::string> cases[] = {
      {"  K=v # c", "K=v "},           {"\t#x", ""},    {"", ""},       {"   ", ""},
      {"a \"b#c\" # d", "a \"b#c\" "}, {"'a#b'", "'a"}, {"\"#", "\"#"}, {"x\t", "x\t"},
  };
  for (const auto& [raw, significant] : cases) {
    EXPECT_EQ(Str(SignificantText(T(raw))), significant) << raw;
  }
}

// The field what names the case in a failure message, as content can be a megabyte long or hold
// control bytes.
struct FileCase {
  const char* what;
  std::string content;
  std::string key;
  bool found;
  std::string value;
};

// A line counts up to 255 characters and the rest is skipped up to its line end. "K=" takes two of
// them, so 300 x come back as 253, and the next line is still found. With 260 K in front, the =
// lies beyond the cut and the line has no key. Ctrl-Z ends the file wherever it stands, but the
// text before it on its line still counts.
TEST(ProfileFile, LineEndsCtrlZAndLongLines) {
  const std::string x300(300, 'x');
  const std::string mib(1 << 20, 'y');
  // With "K=" in front this makes exactly 255 characters, the longest line that is not cut; one
  // more w is dropped.
  const std::string v253(253, 'v');
  const FileCase cases[] = {
      {"section line", "[Morvex]\r\nLanguageFile=D:\\NLS\\MORVEXEN.NLS\r\n", "LanguageFile", true,
       "D:\\NLS\\MORVEXEN.NLS"},
      {"first wins", "K=1\r\nK=2\r\n", "K", true, "1"},
      {"no line end", "K=v", "K", true, "v"},
      {"CR alone ends", "A=1\rK=2", "K", true, "2"},
      {"LF alone ends", "A=1\nK=2\n", "A", true, "1"},
      {"LF alone, next key", "A=1\nK=2\n", "K", true, "2"},
      {"second LF is an empty line", "A=1\r\n\nK=2\r\n", "K", true, "2"},
      {"LF CR is two line ends", "A=1\n\rK=2", "K", true, "2"},
      {"blank lines", "\r\n\r\n  \r\nK=2", "K", true, "2"},
      {"Ctrl-Z ends", "A=1\r\n\x1AK=2\r\n", "K", false, "untouched"},
      {"Ctrl-Z mid line",
       "K=ab\x1A"
       "cd\r\n",
       "K", true, "ab"},
      {"Ctrl-Z after CR", "K=ab\r\x1A\nL=1", "L", false, "untouched"},
      {"300 characters", "K=" + x300 + "\r\nL=2\r\n", "K", true, std::string(253, 'x')},
      {"after 300", "K=" + x300 + "\r\nL=2\r\n", "L", true, "2"},
      {"1 MiB line", mib + "\r\nL=2", "L", true, "2"},
      {"1 MiB value", "K=" + mib + "\r\nL=2", "K", true, std::string(253, 'y')},
      {"255 characters", "K=" + v253 + "\r\n", "K", true, v253},
      {"256 characters", "K=" + v253 + "w\r\n", "K", true, v253},
      {"= beyond 255", std::string(260, 'K') + "=v\r\n", std::string(255, 'K'), false, "untouched"},
      {"empty file", "", "K", false, "untouched"},
      {"only Ctrl-Z", "\x1A", "K", false, "untouched"},
      // A UTF-8 byte order mark before the first line is no part of it.
      {"byte order mark", "\xEF\xBB\xBFK=1\r\nL=2\r\n", "K", true, "1"},
      {"byte order mark alone", "\xEF\xBB\xBF", "K", false, "untouched"},
      {"mark inside the file", "A=1\r\n\xEF\xBB\xBFK=2\r\n", "K", false, "untouched"},
  };
  for (const FileCase& c : cases) {
    std::string value;
    EXPECT_EQ(Lookup(c.content, c.key, &value), c.found) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
  }
}

TEST(ProfileFile, BinaryBytesDoNotStopTheReader) {
  std::string junk;
  for (int i = 0; i < 4000; ++i) {
    // The cast keeps the sum modulo 256, so i = 7 gives 259 + 1 = 260, stored as 4. The bytes are
    // the same on every run.
    uint8_t b = static_cast<uint8_t>(i * 37 + i / 7);
    // Ctrl-Z would end the file there and hide the KEY line that follows the junk.
    if (b != 0x1A) junk.push_back(static_cast<char>(b));
  }
  std::string value;
  EXPECT_TRUE(Lookup(junk + "\r\nKEY=found\r\n", "KEY", &value));
  EXPECT_EQ(value, "found");
}

TEST(ProfileFile, MissingAndUnnamedFiles) {
  ScratchDir dir;
  Text missing = T(dir / "none.ini");
  Text value = "kept";
  EXPECT_FALSE(ReadProfileKey(&missing, "K", &value, true));
  EXPECT_EQ(Str(value), "kept");

  ProfileText h;
  // Starts at 0, so the 2 expected below must have been set by the open.
  FileResult error = 0;
  EXPECT_FALSE(OpenProfileText(&h, Text(), &error, false));
  EXPECT_EQ(error, 2);
  EXPECT_TRUE(CloseProfileText(&h));  // nothing was open
  EXPECT_FALSE(OpenProfileText(&h, missing, &error, false));
  EXPECT_EQ(error, 2);
  EXPECT_TRUE(CloseProfileText(&h));
}

TEST(ProfileFile, DefaultProfileIsTheLanguageFile) {
  ScratchDir dir;
  WriteFile(dir / "lang.nls", "Helpline0=first\r\n");
  // The default profile is shared by the whole process and is put back at the end; the checks in
  // between are EXPECTs, which do not leave the test when they fail.
  const Text saved = DefaultProfile();
  Text value = "kept";
  // A null name stands for the default profile, and with an empty default no key is found.
  SetDefaultProfile(Text());
  EXPECT_FALSE(ReadProfileKey(nullptr, "Helpline0", &value, true));
  SetDefaultProfile(T(dir / "lang.nls"));
  EXPECT_TRUE(ReadProfileKey(nullptr, "HELPLINE0", &value, true));
  EXPECT_EQ(Str(value), "first");
  EXPECT_TRUE(WriteProfileKey(nullptr, "Helpline1", "second", true));
  // A key written with ignore-case is stored in capitals, and a new key goes behind the last line.
  EXPECT_EQ(ReadFile(dir / "lang.nls"), "Helpline0=first\r\nHELPLINE1=second\r\n");
  SetDefaultProfile(saved);
}

// Lines that cross the 4096-byte buffer, with a CR LF pair split between
// two fills and lines longer than a buffer.
TEST(ProfileFile, ASmallProfileIsReadOnceARun) {
  ScratchDir dir;
  const Text name = T(dir / "p.ini");
  // Gives "-" for a key that is not found, so that one comparison covers both the result and the
  // value.
  auto value = [&](const char* key) {
    Text found;
    return ReadProfileKey(&name, T(key), &found, true) ? Str(found) : std::string("-");
  };
  // Drops whatever an earlier test left in memory, so the first read here comes from the disk.
  ForgetKeptProfile();
  WriteFile(dir / "p.ini", "A=1\r\nB=2\r\n");
  EXPECT_EQ(value("A"), "1");
  // Changed meanwhile by another program: the run keeps what it read.
  WriteFile(dir / "p.ini", "A=9\r\nB=8\r\nC=7\r\n");
  EXPECT_EQ(value("B"), "2");
  EXPECT_EQ(value("C"), "-");
  // A write of its own is seen at once (it rewrites the file as it is now).
  ASSERT_TRUE(WriteProfileKey(&name, T("A"), T("3"), true, nullptr));
  EXPECT_EQ(value("A"), "3");
  EXPECT_EQ(value("B"), "8");
  // So is everything once a run starts.
  WriteFile(dir / "p.ini", "A=5\r\n");
  ForgetKeptProfile();
  EXPECT_EQ(value("A"), "5");
  EXPECT_EQ(value("B"), "-");

  // A larger file is read from the disk for every key.
  const std::string filler(2100, '#');
  ForgetKeptProfile();
  WriteFile(dir / "p.ini", filler + "\r\nA=1\r\n");
  // The file is now 2100 + 2 + 5 = 2107 bytes, too large to be kept, so the change made next is
  // seen without ForgetKeptProfile.
  EXPECT_EQ(value("A"), "1");
  WriteFile(dir / "p.ini", filler + "\r\nA=2\r\n");
  EXPECT_EQ(value("A"), "2");
  ForgetKeptProfile();
}

TEST(ProfileFile, LinesAcrossBufferBoundaries) {
  std::vector<std::string> lines;
  std::string content;
  auto add = [&](const std::string& line, const std::string& end) {
    // The reader hands out at most 255 characters of a line, so the expected text is cut in the
    // same way while the file gets the whole line.
    lines.push_back(line.substr(0, 255));
    content += line + end;
  };
  // The 4093 letters and "=1" fill 4095 bytes, which makes the CR byte 4096. The LF that opens the
  // next fill must not count as an empty line.
  add(std::string(4093, 'a') + "=1", "\r\n");  // CR ends the first fill, LF starts the next
  add("B=2", "\r");
  add("C=3", "\r\n");
  while (content.size() < 8191 - 300) add("D=4", "\r\n");
  // The content is 4106 + 757 * 5 = 7891 bytes long here, so 300 letters reach byte 8191 and the
  // CR is byte 8192. Stopping the loop 300 bytes early keeps this subtraction from going below
  // zero.
  add(std::string(8191 - content.size(), 'e'), "\r");  // a lone CR ends the second fill
  add("F=6", "\r\n");
  // Longer than a whole buffer, so the reader has to go on skipping the cut line through more than
  // one fill.
  add(std::string(5000, 'f'), "\r\n");
  // The last line has no line end and must still be returned.
  add("G=7", "");
  ScratchDir dir;
  WriteFile(dir / "big.ini", content);
  ProfileText h;
  ASSERT_TRUE(OpenProfileText(&h, T(dir / "big.ini"), nullptr, false));
  std::vector<std::string> read;
  Text raw;
  while (ReadProfileRawLine(&h, &raw)) read.push_back(Str(raw));
  EXPECT_TRUE(CloseProfileText(&h));
  // An ASSERT, since the loop below would index past the end of read if lines were missing.
  ASSERT_EQ(read.size(), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(read[i], lines[i]) << "line " << i;
}

// --- Writing -----------------------------------------------------------------

class ProfileWrite : public ::testing::Test {
 protected:
  std::string Path() const { return dir_ / "Morvex.INI"; }
  Text Name() const { return T(Path()); }
  bool Write(const std::string& key, const std::string& value, bool ignore_case = true) {
    Text name = Name();
    return WriteProfileKey(&name, T(key), T(value), ignore_case);
  }
  // The test framework builds a new fixture object for each test, so each one starts with its own
  // directory.
  ScratchDir dir_;
};

// The first matching line is replaced as a whole, so its indentation and its comment are lost and
// the key turns to capitals. The second LANGUAGEFILE line stays. The lines that ended in LF alone
// get CR LF like the first line, and the last line gains a line end.
TEST_F(ProfileWrite, RewriteKeepsEverythingButTheFirstMatch) {
  WriteFile(Path(),
            "# head\r\n[Morvex]\r\n  languagefile=old # one\r\nLANGUAGEFILE=2\r\n"
            "\tX=9\r\nno key line\nstill it\r\n\r\n  # tail");
  EXPECT_TRUE(Write("LanguageFile", "new"));
  EXPECT_EQ(ReadFile(Path()),
            "# head\r\n[Morvex]\r\nLANGUAGEFILE=new\r\nLANGUAGEFILE=2\r\n"
            "\tX=9\r\nno key line\r\nstill it\r\n\r\n  # tail\r\n");
}

// The rewrite keeps the line end the file uses (the first one met); a file
// without one gets CR LF. A byte order mark stays.
TEST_F(ProfileWrite, RewriteKeepsTheFilesLineEnd) {
  // In the mixed case the first line end is CR LF, so X=1 changes from LF to CR LF. A last line
  // without an end gets one before a new key is appended, or the two would run together.
  const struct {
    std::string before, after;
  } cases[] = {
      {"LanguageFile=x\nDISK80=a.img\nSECTORS80=17\n",
       "LANGUAGEFILE=y\nDISK80=a.img\nSECTORS80=17\n"},
      {"DISK80=a.img\rLanguageFile=x\r", "DISK80=a.img\rLANGUAGEFILE=y\r"},
      {"DISK80=a.img\r\nX=1\nLanguageFile=x", "DISK80=a.img\r\nX=1\r\nLANGUAGEFILE=y\r\n"},
      {"DISK80=a.img\n", "DISK80=a.img\nLANGUAGEFILE=y\n"},
      {"DISK80=a.img", "DISK80=a.img\r\nLANGUAGEFILE=y\r\n"},
      // A byte order mark stays where it was, before the first line.
      {"\xEF\xBB\xBFLanguageFile=x\r\nDISK80=a.img\r\n",
       "\xEF\xBB\xBFLANGUAGEFILE=y\r\nDISK80=a.img\r\n"},
  };
  for (const auto& c : cases) {
    WriteFile(Path(), c.before);
    EXPECT_TRUE(Write("LanguageFile", "y"));
    EXPECT_EQ(ReadFile(Path()), c.after) << c.before;
  }
}

TEST_F(ProfileWrite, CaseOfTheKey) {
  WriteFile(Path(), "key=1\r\n");
  EXPECT_TRUE(Write("Key", "2", false));  // not the same key without ignore-case
  EXPECT_EQ(ReadFile(Path()), "key=1\r\nKey=2\r\n");
  // Both lines match now, but only the first is replaced, so Key=2 stays.
  EXPECT_TRUE(Write("KEY", "3", true));
  EXPECT_EQ(ReadFile(Path()), "KEY=3\r\nKey=2\r\n");
}

TEST_F(ProfileWrite, AppendsCutsLongLinesAndDropsTextBehindCtrlZ) {
  const std::string x300(300, 'x');
  WriteFile(Path(), "A=1\r\n" + x300 +
                        "\nB=2\x1A"
                        "C=3\r\n");
  EXPECT_TRUE(Write("K", "v # c"));
  // The long line is cut to 255 characters for good, and C=3 is lost because the file ends at the
  // Ctrl-Z before it.
  EXPECT_EQ(ReadFile(Path()), "A=1\r\n" + std::string(255, 'x') + "\r\nB=2\r\nK=v # c\r\n");
  Text name = Name();
  Text v;
  EXPECT_TRUE(ReadProfileKey(&name, "K", &v, true));
  EXPECT_EQ(Str(v), "v ");  // written unquoted, so read back cut at the #
}

// A line end or Ctrl-Z in a key or value would make a line of its own (a
// language file named "x\nDISK80=..." would map a disk): nothing is written.
TEST_F(ProfileWrite, LineBreaksInKeyOrValueAreNeverWritten) {
  const std::string before = "DISK80=a.img\r\nLANGUAGEFILE=x\r\n";
  const struct {
    std::string key, value;
  } cases[] = {
      {"LanguageFile", "x\nDISK80=/dev/sda"},
      {"LanguageFile", "x\rDISK80=b"},
      {"LanguageFile", "x\x1A"},
      {"Lang\nDISK80", "b"},
  };
  for (const auto& c : cases) {
    WriteFile(Path(), before);
    EXPECT_FALSE(Write(c.key, c.value)) << c.value;
    EXPECT_EQ(ReadFile(Path()), before) << c.value;
  }
  // With no profile there, a refused write must not leave a new file behind either.
  std::remove(Path().c_str());
  EXPECT_FALSE(Write("LanguageFile", "x\nDISK80=b"));
  EXPECT_FALSE(testkit::Exists(Path()));
}

TEST_F(ProfileWrite, MissingFileGetsOneLine) {
  // Fixes the mode expected below whatever umask the tests are started with: 0666 without 022 is
  // 0644. It is put back before the first check, so a failure cannot leave it changed.
  mode_t saved_mask = umask(022);
  bool ok = Write("LanguageFile", "x.nls");
  umask(saved_mask);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadFile(Path()), "LANGUAGEFILE=x.nls\r\n");
  struct stat st;
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // an ordinary file, not a private one
  Text in_missing_dir = T(dir_ / "no/Morvex.INI");
  EXPECT_FALSE(WriteProfileKey(&in_missing_dir, "K", "v", true));
}

TEST_F(ProfileWrite, LargeProfileSurvivesByteForByte) {
  std::string content;
  // The values are 0 to 96 characters long, so the lines fall at uneven places, and the text is
  // several times the size of a 4096-byte buffer.
  for (int i = 0; content.size() < 20000; ++i) {
    content += "KEY" + std::to_string(i) + "=" + std::string(i % 97, 'a' + i % 26) + "\r\n";
  }
  WriteFile(Path(), content);
  EXPECT_TRUE(Write("KEY150", "new"));
  std::string expected = content;
  // Searching with the line end in front finds the key only at the start of a line; adding 2 steps
  // over that CR LF.
  size_t at = expected.find("\r\nKEY150=") + 2;
  size_t end = expected.find("\r\n", at);
  expected.replace(at, end - at, "KEY150=new");
  EXPECT_EQ(ReadFile(Path()), expected);
}

TEST_F(ProfileWrite, NewTextComesFromATemporaryFileBesideTheProfile) {
  WriteFile(Path(), "K=1\r\n");
  EXPECT_TRUE(Write("K", "2"));
  const std::string temp = seams::LastRenameSource();
  // The directory, a slash, eight letters and ".TMP" make up the length. It is an ASSERT because
  // the substr calls below rely on it. A temporary file in the same directory lets the rename
  // replace the profile in one step, as a rename cannot cross file systems.
  ASSERT_EQ(temp.size(), dir_.path().size() + 1 + 12) << temp;
  EXPECT_EQ(temp.substr(0, dir_.path().size() + 1), dir_.path() + "/");
  const std::string base = temp.substr(dir_.path().size() + 1);
  EXPECT_EQ(base.substr(8), ".TMP");
  EXPECT_TRUE(std::all_of(base.begin(), base.begin() + 8, [](char c) {
    return c >= 'A' && c <= 'Z';
  })) << base;
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"Morvex.INI"});
  EXPECT_EQ(ReadFile(Path()), "K=2\r\n");
}

TEST_F(ProfileWrite, NameMatchedWithoutRegardToCase) {
  WriteFile(Path(), "K=1\r\n");
  Text other_case = T(dir_ / "MORVEX.ini");
  EXPECT_TRUE(WriteProfileKey(&other_case, "K", "2", true));
  // The existing file keeps its spelling, and no second file appears under the name that was asked
  // for.
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"Morvex.INI"});
  EXPECT_EQ(ReadFile(Path()), "K=2\r\n");
}

TEST_F(ProfileWrite, ReadOnlyProfileIsReplacedAndPermissionsKept) {
  WriteFile(Path(), "K=1\r\n");
  // Replacing a file by rename needs write permission on the directory, not on the file. The new
  // file takes the old mode with the owner's write bit added, 0444 + 0200 = 0644, while 0640 below
  // has that bit already and stays as it is.
  ASSERT_EQ(chmod(Path().c_str(), 0444), 0);
  EXPECT_TRUE(Write("K", "2"));
  EXPECT_EQ(ReadFile(Path()), "K=2\r\n");
  struct stat st;
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // readable as before, no longer read-only

  ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
  EXPECT_TRUE(Write("K", "3"));
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(ProfileWrite, FailedRenameKeepsTheOldProfile) {
  const std::string old_text = "# mine\r\nK=1\r\n";
  WriteFile(Path(), old_text);
  // At the rename the new text is already complete in the temporary file, so this checks that the
  // file is removed again and the old profile left alone.
  seams::PlanFault({seams::Op::kFileRename, 1, -1, false, 5});
  EXPECT_FALSE(Write("K", "2"));
  EXPECT_EQ(ReadFile(Path()), old_text);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"Morvex.INI"});  // no temporary left
  EXPECT_TRUE(Write("K", "2"));  // the fault was for one call
}

TEST_F(ProfileWrite, FailedWriteKeepsTheOldProfile) {
  std::string old_text;
  // The 200 lines come to 3690 bytes, so the rewrite is sure to pass the limit of 1000 set below.
  // This file is written before the limit applies.
  for (int i = 0; i < 200; ++i) old_text += "KEY" + std::to_string(i) + "=some value\r\n";
  WriteFile(Path(), old_text);
  // Writes beyond 1000 bytes fail as on a full disk (root is bound by it too).
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered, since a process without privileges may raise that again up to
  // the hard limit.
  small.rlim_cur = 1000;
  // SIGXFSZ ends the process by default; when it is ignored, the write returns an error instead.
  sighandler_t old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool ok = Write("NEW", "x");
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadFile(Path()), old_text);
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"Morvex.INI"});
}

TEST_F(ProfileWrite, ReadOnlyDirectoryKeepsTheOldProfile) {
  WriteFile(Path(), "K=1\r\n");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  // Root writes into read-only directories: there every create is refused
  // as the system refuses it for everyone else (access denied, 5).
  if (geteuid() == 0) seams::PlanFault({seams::Op::kFileCreate, 0, -1, true, 5});
  bool ok = Write("K", "2");
  seams::ClearFaults();
  // Faults and mode are reset before the checks. Without write permission on the directory an
  // ordinary user could not delete the profile in it.
  chmod(dir_.path().c_str(), 0755);
  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadFile(Path()), "K=1\r\n");
}

// A rename cannot put a file in the place of a directory, so the write fails; the listing shows
// that no temporary file stays behind.
TEST_F(ProfileWrite, DirectoryInPlaceOfTheProfileStays) {
  ASSERT_EQ(mkdir(Path().c_str(), 0755), 0);
  WriteFile(Path() + "/inside", "keep");
  EXPECT_FALSE(Write("K", "2"));
  EXPECT_EQ(ReadFile(Path() + "/inside"), "keep");
  EXPECT_EQ(Listing(dir_.path()), std::vector<std::string>{"Morvex.INI"});
}

}  // namespace
}  // namespace morvex
