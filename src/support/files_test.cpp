/*
 * Runs the path and file functions against real scratch directories and compares their results and
 * DOS error codes with fixed expectations. Path tests are tables of input and expected text; file
 * tests set up content through testkit, call the function under test, then look at the disk again
 * through testkit, stat or a second function of the layer. Names are often spelled in another case
 * or with backslashes, so the lookup rules are exercised along the way. Steps within a test build
 * on each other's files and attributes, so their order matters. Two scope guards put the
 * environment and the working directory back, as both belong to the whole process.
 */
#include "support/files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>

#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;
using testkit::T;

using testkit::ScratchDir;

// The mask drops the file type bits that st_mode also carries, leaving the permission bits with
// setuid, setgid and sticky.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Gives 0 and records a failure when the stamp cannot be read, so the calling test carries on.
uint32_t StampOf(const std::string& path) {
  uint32_t stamp = 0;
  EXPECT_TRUE(GetFileStamp(T(path), &stamp, nullptr)) << path;
  return stamp;
}

// Sets an environment variable for the life of the object (nullopt: unset).
class EnvSetting {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; string literals do.
  EnvSetting(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before setenv or unsetenv runs, since either may invalidate the
    // pointer from getenv. old_ stays empty when the variable was not set, which keeps that case
    // apart from one set to an empty string.
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvSetting() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs the body with the working directory set to dir.
class InDirectory {
 public:
  // The old directory has to be read before chdir, or there would be nothing to go back to.
  explicit InDirectory(const std::string& dir) {
    EXPECT_NE(getcwd(old_, sizeof old_), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  ~InDirectory() { EXPECT_EQ(chdir(old_), 0); }

 private:
  char old_[4096];
};

// The rows fix the edge cases. A root keeps its separator (C:\PROG.EXE gives C:\), and a drive
// without one stays bare (C:PROG.EXE gives C:). Leading blanks remain in the directory but not in
// the drive part. A digit before the colon still counts as drive text, yet has no number, so 1:X
// gives "1:" and 0.
TEST(Files, PathParts) {
  struct Row {
    const char* path;
    const char* directory;
    const char* drive;
    uint8_t number;
  } rows[] = {
      {"C:\\UTIL\\PROG.EXE", "C:\\UTIL", "C:", 3},
      {"C:\\PROG.EXE", "C:\\", "C:", 3},
      {"C:PROG.EXE", "C:", "C:", 3},
      {"\\PROG.EXE", "\\", "", 0},
      {"PROG.EXE", "", "", 0},
      {"\\\\SRV\\SHARE\\P.EXE", "\\\\SRV\\SHARE", "\\\\SRV", 0},
      {"\\\\SRV", "\\\\", "\\\\SRV", 0},
      {"a:\\X", "a:\\", "a:", 1},
      {"  z:x", "  z:", "z:", 26},
      {"\\X", "\\", "", 0},
      {"/usr/lib/morvex", "/usr/lib", "", 0},
      {"/morvex", "/", "", 0},
      {"/", "/", "", 0},
      {"..\\img/t0.bin", "..\\img", "", 0},
      {"C:/A\\B", "C:/A", "C:", 3},
      {"1:X", "1:", "1:", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Str(DirectoryOf(r.path)), r.directory) << r.path;
    EXPECT_EQ(Str(DrivePart(r.path)), r.drive) << r.path;
    EXPECT_EQ(DriveNumber(r.path), r.number) << r.path;
  }
}

// Either separator counts as present, but the one appended is the host's slash, hence C:\TEMP/.
// Only one separator is taken off, so two trailing backslashes leave one.
TEST(Files, TrailingSeparators) {
  struct Row {
    const char* text;
    const char* added;
    const char* removed;
  } rows[] = {
      {"", "", ""},
      {"C:\\TEMP", "C:\\TEMP/", "C:\\TEMP"},
      {"C:\\TEMP\\", "C:\\TEMP\\", "C:\\TEMP"},
      {"/tmp/", "/tmp/", "/tmp"},
      {"/tmp", "/tmp/", "/tmp"},
      {"x\\\\", "x\\\\", "x\\"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Str(AddBackslash(r.text)), r.added) << r.text;
    EXPECT_EQ(Str(RemoveBackslash(r.text)), r.removed) << r.text;
  }
}

// This host's rule: only a leading separator, either one, makes a path
// absolute; a drive prefix means nothing here.
TEST(Files, AbsolutePathsStartWithASeparator) {
  struct Row {
    const char* path;
    bool absolute;
  } rows[] = {
      {"/dev/sdb", true},
      {"\\img\\dos.img", true},
      {"/", true},
      {"dos.img", false},
      {"img/dos.img", false},
      {"..\\dos.img", false},
      {"C:\\dos.img", false},
      {"", false},
      {" /x", false},
  };
  // Blanks are not skipped here, unlike in DrivePart: " /x" is relative.
  for (const Row& r : rows) EXPECT_EQ(IsAbsolutePath(r.path), r.absolute) << r.path;
}

TEST(Files, ExistenceTestsReportDosCodes) {
  ScratchDir dir;
  testkit::WriteFile(dir / "Data.Bin", "12345");
  testkit::WriteFile(dir / ".hidden", "");
  mkdir((dir / "sub").c_str(), 0755);
  struct Row {
    std::string name;
    bool file;
    FileResult file_code;
    bool directory;
  } rows[] = {
      {dir / "data.bin", true, 0, true},  // a plain file passes the directory test too
      {dir / "D*.B?N", true, 0, true},    // any match counts
      {dir / ".hidden", true, 0, false},  // hidden: the directory search does not find it
      {dir / "sub", false, 2, true},      // directories are not files
      {dir / "sub\\", false, 2, true},
      {dir / "missing", false, 2, false},  // the empty search reads as "not found"
      {dir / "nodir\\x", false, 3, false},
      {"/", false, 2, true},
  };
  for (const Row& r : rows) {
    // No row expects 77, so a code that was never stored shows up as a mismatch, even where 0 is
    // expected.
    FileResult code = 77;
    EXPECT_EQ(FileExists(T(r.name), &code), r.file) << r.name;
    EXPECT_EQ(code, r.file_code) << r.name;
    EXPECT_EQ(DirectoryExists(T(r.name), nullptr), r.directory) << r.name;
  }

  uint32_t size = 0;
  FileResult code = 77;
  // The file was created as Data.Bin; finding it as DATA.BIN shows that the lookup ignores case.
  EXPECT_TRUE(FileSizeOf(T(dir / "DATA.BIN"), &size, &code));
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(FileSizeOf(T(dir / "missing"), &size, &code));
  EXPECT_EQ(code, 2);
  uint8_t attr = 0;
  EXPECT_TRUE(GetFileAttr(T(dir / "sub"), &attr, nullptr));
  EXPECT_EQ(attr, 0x10);
}

TEST(Files, SearchesGiveEntriesInOrder) {
  ScratchDir dir;
  testkit::WriteFile(dir / "MorvexEN.NLS", "en");
  testkit::WriteFile(dir / "MorvexDE.NLS", "de!");
  testkit::WriteFile(dir / "Morvex.INI", "");
  SearchEntry e;
  FileResult code = 77;
  // EN was written before DE but DE is expected first, so the order is not that of creation. The
  // mask 0 still lets through a file whose only attribute is archive (20h).
  ASSERT_TRUE(FindFirstEntry(T(dir.path() + "\\Morvex??.NLS"), 0, &e, &code));
  EXPECT_EQ(Str(e.Name), "MorvexDE.NLS");
  EXPECT_EQ(e.Size, 3u);
  EXPECT_EQ(e.Attr, 0x20);
  EXPECT_EQ(e.Stamp, StampOf(dir / "MorvexDE.NLS"));
  ASSERT_TRUE(FindNextEntry(&e, &code));
  EXPECT_EQ(Str(e.Name), "MorvexEN.NLS");
  EXPECT_FALSE(FindNextEntry(&e, &code));
  EXPECT_EQ(code, 18);
  FindClose(&e);
}

TEST(Files, DeleteFileKeepsToTheMask) {
  ScratchDir dir;
  const std::string ro = dir / "ro.txt";
  testkit::WriteFile(ro, "x");
  ASSERT_TRUE(SetFileAttr(T(ro), platform::kAttrReadOnly, nullptr));
  FileResult code = 0;
  // The file has attributes 21h, and the mask 20h does not cover the read-only bit 01h. The mask
  // has to be tested before read-only is cleared, or a refused deletion would leave the file
  // writable; the mode check below guards that.
  EXPECT_FALSE(DeleteFile(T(ro), 0x20, &code));
  EXPECT_EQ(code, 0xFFFF);
  EXPECT_TRUE(testkit::Exists(ro));
  EXPECT_EQ(ModeOf(ro) & S_IWUSR, 0u);  // still read-only
  EXPECT_TRUE(DeleteFile(T(dir / "RO.TXT"), 0x3F, &code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(testkit::Exists(ro));

  testkit::WriteFile(dir / ".h", "x");
  // The leading dot makes the file hidden (02h). Mask 21h lacks that bit and refuses, while 23h
  // includes it.
  EXPECT_FALSE(DeleteFile(T(dir / ".h"), 0x21, &code));
  EXPECT_EQ(code, 0xFFFF);
  EXPECT_TRUE(DeleteFile(T(dir / ".h"), 0x23, &code));
  EXPECT_FALSE(DeleteFile(T(dir / "missing"), 0x3F, &code));
  EXPECT_EQ(code, 18);  // the code of the attribute search
  EXPECT_FALSE(DeleteFile(T(dir / "nodir/x"), 0x3F, &code));
  EXPECT_EQ(code, 3);
}

TEST(Files, WriteFileBlockWritesIntoExistingOrNewFiles) {
  ScratchDir dir;
  const std::string big = dir / "big.bin";
  testkit::WriteFile(big, std::string(100, '.'));
  FileResult code = 77;
  EXPECT_TRUE(WriteFileBlock(T(big), 0, "0123456789", 10, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testkit::ReadFile(big), "0123456789" + std::string(90, '.'));
  // Position 98 plus 3 bytes passes the old end at 100, so the file grows to 101 bytes: 10 digits,
  // 88 dots and xyz.
  EXPECT_TRUE(WriteFileBlock(T(dir / "BIG.BIN"), 98, "xyz", 3, &code));
  EXPECT_EQ(testkit::ReadFile(big), "0123456789" + std::string(88, '.') + "xyz");

  // A missing file is created only for a write at position 0. At position 5 the call fails and
  // must not leave an empty file behind.
  EXPECT_FALSE(WriteFileBlock(T(dir / "new.bin"), 5, "0123456789", 10, &code));
  EXPECT_EQ(code, 2);
  EXPECT_FALSE(testkit::Exists(dir / "new.bin"));
  EXPECT_TRUE(WriteFileBlock(T(dir / "new.bin"), 0, "0123456789", 10, &code));
  EXPECT_EQ(testkit::ReadFile(dir / "new.bin"), "0123456789");
  EXPECT_FALSE(WriteFileBlock(T(dir / "nodir/new.bin"), 0, "x", 1, &code));
  EXPECT_EQ(code, 3);

  ASSERT_TRUE(SetFileAttr(T(big), platform::kAttrReadOnly, nullptr));
  EXPECT_FALSE(WriteFileBlock(T(big), 0, "ABC", 3, &code));
  EXPECT_EQ(code, 5);
  EXPECT_EQ(testkit::ReadFile(big).substr(0, 3), "012");

  char buf[6] = "-----";
  EXPECT_TRUE(ReadFileBlock(T(big), 8, buf, 5, &code));
  EXPECT_EQ(std::string(buf, 5), "89...");
  // The file holds 101 bytes, so only y and z at 99 and 100 are read. The three dots after them
  // are left in the buffer from the read before.
  EXPECT_TRUE(ReadFileBlock(T(big), 99, buf, 5, &code));  // stops at the end: no error
  EXPECT_EQ(std::string(buf, 5), "yz...");
  EXPECT_FALSE(ReadFileBlock(T(dir / "missing"), 0, buf, 5, &code));
  EXPECT_EQ(code, 2);
}

TEST(Files, TransferBlockReportsAFullDisk) {
  DosFile f;
  FileResult code = 0;
  // On Linux, /dev/full opens normally but fails writes for lack of space, which gives a full disk
  // without filling one.
  ASSERT_TRUE(OpenExistingFile(&f, "/dev/full", platform::kOpenWrite, &code));
  // The buffer parameter is not const because one function serves both directions; a write only
  // reads from it, so casting the literal is allowed.
  EXPECT_FALSE(TransferBlock(&f, 0, const_cast<char*>("abc"), 3, true, &code));
  EXPECT_EQ(code, 39);
  EXPECT_TRUE(TransferBlock(&f, 0, nullptr, 0, true, &code));  // nothing to do
  EXPECT_TRUE(CloseFile(&f, &code));
  EXPECT_TRUE(CloseFile(&f, &code));  // a closed file stays closed
}

TEST(Files, CopyFileKeepsStampAndAttributes) {
  ScratchDir dir;
  // DOS packs years since 1980, month and day into the high word, and hours, minutes and
  // two-second units into the low word: 41, 6, 15 and 13, 45, 15 mean 15 June 2021, 13:45:30. An
  // odd number of seconds could not be stored.
  const uint32_t stamp =
      (uint32_t{(41 << 9) | (6 << 5) | 15} << 16) | ((13 << 11) | (45 << 5) | 15);
  struct Row {
    std::string content;
    bool read_only;
  } rows[] = {
      {"", false},
      {"short", true},
      {std::string(150000, 'a') + "end", false},  // more than one buffer
  };
  int n = 0;
  for (const Row& r : rows) {
    std::string source = dir / ("src" + std::to_string(n));
    std::string target = dir / ("dst" + std::to_string(n++));
    testkit::WriteFile(source, r.content);
    ASSERT_TRUE(SetFileStamp(T(source), stamp, nullptr));
    if (r.read_only) {
      // Read-only comes after the stamp because SetFileStamp refuses a read-only file with 5.
      ASSERT_TRUE(SetFileAttr(T(source), platform::kAttrReadOnly, nullptr));
    }
    FileResult code = 77;
    ASSERT_TRUE(CopyFile(T(source), T(target), &code)) << code;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(testkit::ReadFile(target), r.content);
    EXPECT_EQ(StampOf(target), stamp);
    uint8_t attr = 0;
    ASSERT_TRUE(GetFileAttr(T(target), &attr, nullptr));
    // Archive (20h) is expected on a plain file, and read-only adds 01h.
    EXPECT_EQ(attr, r.read_only ? 0x21 : 0x20);
  }

  // A read-only target is not overwritten.
  FileResult code = 0;
  // dst1 became read-only in the second row and src0 is empty, so an overwrite would show as lost
  // content.
  EXPECT_FALSE(CopyFile(T(dir / "src0"), T(dir / "dst1"), &code));
  EXPECT_EQ(code, 5);
  EXPECT_EQ(testkit::ReadFile(dir / "dst1"), "short");
  EXPECT_FALSE(CopyFile(T(dir / "missing"), T(dir / "x"), &code));
  EXPECT_EQ(code, 2);
  EXPECT_FALSE(testkit::Exists(dir / "x"));
}

TEST(Files, CopyFileRangeCountsEveryByte) {
  ScratchDir dir;
  testkit::WriteFile(dir / "src", "0123456789");
  testkit::WriteFile(dir / "dst", "abcdefghij");
  FileResult code = 77;
  // Bytes 2 to 4 of the source, 234, replace fgh at 5 to 7; the bytes on both sides stay.
  EXPECT_TRUE(CopyFileRange(T(dir / "src"), 2, 3, T(dir / "dst"), 5, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testkit::ReadFile(dir / "dst"), "abcde234ij");
  // More bytes asked for than the source holds: what there is is copied,
  // and the copy fails.
  EXPECT_FALSE(CopyFileRange(T(dir / "src"), 8, 5, T(dir / "dst"), 0, &code));
  EXPECT_EQ(code, 101);
  // A target position of 0 starts the file afresh, so the ten old bytes are gone and only the two
  // copied ones remain, although the call failed.
  EXPECT_EQ(testkit::ReadFile(dir / "dst"), "89");
  EXPECT_FALSE(CopyFileRange(T(dir / "src"), 0, 1, T(dir / "nothere"), 3, &code));
  EXPECT_EQ(code, 2);
}

TEST(Files, MoveFileRenamesOnOneDriveAndCopiesAcross) {
  ScratchDir dir;
  testkit::WriteFile(dir / "a", "A");
  testkit::WriteFile(dir / "b", "B");
  FileResult code = 77;
  EXPECT_TRUE(MoveFile(T(dir / "A"), T(dir.path() + "\\c"), &code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(testkit::Exists(dir / "a"));
  EXPECT_EQ(testkit::ReadFile(dir / "c"), "A");
  // Moving onto an existing name is refused with 80, and the file there keeps its content.
  EXPECT_FALSE(MoveFile(T(dir / "c"), T(dir / "b"), &code));
  EXPECT_EQ(code, 80);
  EXPECT_EQ(testkit::ReadFile(dir / "b"), "B");

  // A drive letter has no meaning here and stays part of the name, but a
  // different drive still means copy and delete.
  InDirectory in(dir.path());
  // The read-only source makes the move harder: its deletion has to get past the attribute, and
  // the copy has to carry it over, as the 21h below shows.
  ASSERT_TRUE(SetFileAttr("c", platform::kAttrReadOnly, nullptr));
  EXPECT_TRUE(MoveFile("c", "D:moved", &code));
  EXPECT_FALSE(testkit::Exists(dir / "c"));
  EXPECT_EQ(testkit::ReadFile(dir / "D:moved"), "A");
  uint8_t attr = 0;
  EXPECT_TRUE(GetFileAttr("D:MOVED", &attr, nullptr));
  EXPECT_EQ(attr, 0x21);
}

TEST(Files, StampNeedsAWritableFile) {
  ScratchDir dir;
  testkit::WriteFile(dir / "f", "x");
  // 29 February 2024, 23:59:58: a leap day and the last time of day the format can hold.
  const uint32_t stamp =
      (uint32_t{(44 << 9) | (2 << 5) | 29} << 16) | ((23 << 11) | (59 << 5) | 29);
  FileResult code = 77;
  EXPECT_TRUE(SetFileStamp(T(dir / "F"), stamp, &code));
  EXPECT_EQ(StampOf(dir / "f"), stamp);
  ASSERT_TRUE(SetFileAttr(T(dir / "f"), platform::kAttrReadOnly, nullptr));
  // 00210000h is a valid stamp, 1 January 1980 at midnight, so the refusal comes from the
  // attribute and not from the value.
  EXPECT_FALSE(SetFileStamp(T(dir / "f"), 0x00210000, &code));
  EXPECT_EQ(code, 5);
  EXPECT_EQ(StampOf(dir / "f"), stamp);
  uint32_t got = 0;
  EXPECT_FALSE(GetFileStamp(T(dir / "missing"), &got, &code));
  EXPECT_EQ(code, 2);
}

TEST(Files, TempDirectoryFromTempOrTmp) {
  ScratchDir temp;
  ScratchDir tmp;
  const std::optional<std::string> unset;
  struct Row {
    std::optional<std::string> temp_value;
    std::optional<std::string> tmp_value;
    std::string result;
  } rows[] = {
      {temp.path(), tmp.path(), temp.path() + "/"},
      {temp.path() + "/", tmp.path(), temp.path() + "/"},
      {unset, tmp.path(), tmp.path() + "/"},
      {std::string(), tmp.path(), tmp.path() + "/"},
      {temp / "missing", tmp.path(), "./"},  // only TEMP is tried once it is set
      {unset, tmp / "missing", "./"},
      {unset, unset, "./"},
  };
  for (const Row& r : rows) {
    // Both guards end with the loop body, so each row starts from the original environment.
    EnvSetting a("TEMP", r.temp_value);
    EnvSetting b("TMP", r.tmp_value);
    EXPECT_EQ(Str(TempDirectory()), r.result) << r.temp_value.value_or("(unset)");
  }
}

// dir must include its trailing separator. The 12 stands for eight letters and .TMP; checking the
// length first keeps the indexes below in range.
bool TempNameForm(const std::string& name, const std::string& dir) {
  if (name.size() != dir.size() + 12 || name.compare(0, dir.size(), dir) != 0) return false;
  for (size_t i = dir.size(); i < dir.size() + 8; ++i) {
    if (name[i] < 'A' || name[i] > 'Z') return false;
  }
  return name.compare(dir.size() + 8, 4, ".TMP") == 0;
}

TEST(Files, TempFileNameGivesFreshFreeNames) {
  ScratchDir dir;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    Text name;
    FileResult code = 77;
    ASSERT_TRUE(TempFileName(T(dir.path()), &name, &code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(TempNameForm(Str(name), dir.path() + "/")) << Str(name);
    EXPECT_FALSE(testkit::Exists(Str(name)));
    names.insert(Str(name));
    // The caller creates it exclusively; a second creation is refused.
    DosFile f;
    // TempFileName only finds a name and creates nothing. Creating the file here makes the name
    // taken, so later rounds have to avoid it.
    ASSERT_TRUE(CreateNewFile(&f, name, &code));
    EXPECT_TRUE(CloseFile(&f, &code));
    EXPECT_FALSE(CreateNewFile(&f, name, &code));
    EXPECT_EQ(code, 80);
  }
  EXPECT_EQ(names.size(), 50u);  // names drawn in one clock tick differ too

  Text name;
  FileResult code = 0;
  // A missing directory is reported at once as 3, not as 18 for a search that ran out of tries.
  EXPECT_FALSE(TempFileName(T(dir / "missing"), &name, &code));
  EXPECT_EQ(code, 3);

  EnvSetting a("TEMP", dir.path());
  ASSERT_TRUE(TempFileName("", &name, &code));
  EXPECT_TRUE(TempNameForm(Str(name), dir.path() + "/")) << Str(name);
}

TEST(Files, RandomLettersUseTheWholeAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 500; ++i) {
    std::string s = Str(RandomLetters());
    ASSERT_EQ(s.size(), 8u);
    for (char c : s) {
      ASSERT_TRUE(c >= 'A' && c <= 'Z') << s;
      seen.insert(c);
    }
  }
  // 500 texts give 4000 letters. With an even draw, the chance that one given letter never appears
  // is (25/26)^4000, about 1 in 10^68, so a failure points to the generator and not to bad luck.
  EXPECT_EQ(seen.size(), 26u);
}

TEST(Files, ProgramAndCurrentDirectory) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  // readlink does not terminate the text, so its length has to come from n.
  std::string path(exe, n);
  // The + 1 keeps the final slash, which ProgramDirectory returns; CurrentDirectoryOf below gives
  // none.
  EXPECT_EQ(Str(ProgramDirectory()), path.substr(0, path.rfind('/') + 1));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(Str(CurrentDirectoryOf(0)), cwd);
  EXPECT_EQ(CurrentDrive(), 3);
}

}  // namespace
}  // namespace morvex
