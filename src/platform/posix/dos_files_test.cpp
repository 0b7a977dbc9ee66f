/*
 * Checks the DOS-style file services against real host files: the error numbers they give back,
 * how they match names, search, keep attributes and times, and which files they trust or replace.
 * Tests that need files build them in a scratch directory, call the services through thin wrappers
 * taking std::string, and look at the outcome again through plain host calls. Several tests change
 * state of the whole process, such as the descriptor limit, the effective user, SUDO_UID, the list
 * of opened files, the call filter and the kind of temporary file, and must put it back before the
 * next test or row runs.
 */
#include "platform/dos_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/dos_files_host.h"
#include "seams/host.h"
#include "seams/layers.h"
#include "testkit.h"

namespace platform {
namespace {

using testkit::ScratchDir;

// Borrows the string's bytes without copying them, so the string must outlive the call. A
// temporary such as dir / "x" written inside the argument list lives until the whole statement
// ends, which is long enough.
const uint8_t* B(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
// The length travels in one byte, so names must stay at 255 characters or fewer: 260 would arrive
// as 4 and name another file.
uint8_t C(const std::string& s) { return static_cast<uint8_t>(s.size()); }

// Gives the DOS error number back untouched, 0 for success; the handle comes through h and means
// something only after a 0.
uint16_t Open(const std::string& n, uint8_t mode, FileHandle* h) {
  return DosOpen(B(n), C(n), mode, h);
}
uint16_t Create(const std::string& n, FileHandle* h) { return DosCreate(B(n), C(n), h); }
uint16_t CreateNew(const std::string& n, FileHandle* h) { return DosCreateNew(B(n), C(n), h); }
uint16_t Delete(const std::string& n) { return DosDelete(B(n), C(n)); }
// Both names pass through the same pointer and length form, so either side may use backslashes or
// another case.
uint16_t Rename(const std::string& a, const std::string& b) {
  return DosRename(B(a), C(a), B(b), C(b));
}
uint16_t GetAttr(const std::string& n, uint8_t* a) { return DosGetAttr(B(n), C(n), a); }
uint16_t SetAttr(const std::string& n, uint8_t a) { return DosSetAttr(B(n), C(n), a); }

// Works on its own copy and turns the directory part too, so "/tmp/d/a" becomes "\tmp\d\a" and the
// whole path has to be resolved from the DOS spelling.
std::string Backslashed(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// Reads on until a call yields no bytes; a short read does not end it. A file of 250 bytes arrives
// as 100, 100, 50 and then 0. A read error ends the loop like the end of the file does, so callers
// compare the whole content. The handle stays open for the caller to close.
std::string ReadAll(FileHandle h) {
  std::string s;
  char buf[100];
  uint16_t done = 0;
  while (DosRead(h, buf, sizeof buf, &done) == 0 && done > 0) s.append(buf, done);
  return s;
}

// The length field bounds the name, so nothing here relies on a terminating zero.
std::string NameOf(const DosFindData& d) {
  return std::string(reinterpret_cast<const char*>(d.name), d.name_length);
}

// Every entry of a search, as "name" or "name:attr" when attributes are
// asked for.
std::vector<std::string> FindAll(const std::string& pattern, uint8_t mask, uint16_t* first,
                                 bool with_attr = false) {
  std::vector<std::string> names;
  DosFindData d;
  *first = DosFindFirst(B(pattern), C(pattern), mask, &d);
  // An empty list alone does not tell a missing directory from a pattern without matches; the
  // caller reads the difference from first (3 or 18).
  if (*first != 0) return names;
  // The first entry is already in d when the loop starts, hence the test at the end.
  do {
    std::string n = NameOf(d);
    if (with_attr) {
      char a[8];
      // Always two hex digits, so a plain file appears as "n.txt:20"; with the colon and the
      // terminator this takes 4 of the 8 bytes.
      snprintf(a, sizeof a, ":%02X", d.attr);
      n += a;
    }
    names.push_back(n);
  } while (DosFindNext(&d) == 0);
  // Nothing is sorted here: the tests compare whole lists, so they also pin the order in which the
  // search hands out its entries.
  return names;
}

// Follows links, so for a link this is the mode of what it leads to. The mask drops the file type
// and keeps the permission, set-id and sticky bits.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Several system errors share one number (EROFS, EISDIR and ETXTBSY join EACCES on 5), so the DOS
// number alone does not tell the cause.
TEST(DosFiles, SystemErrorsBecomeDosNumbers) {
  struct Row {
    int err;
    uint16_t dos;
  } rows[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4},  {ENFILE, 4},  {EACCES, 5},  {EPERM, 5},
              {EROFS, 5},  {EISDIR, 5},  {EEXIST, 80}, {ENOSPC, 39}, {ETXTBSY, 5}, {EFBIG, 39},
              {EIO, 31},   {EBADF, 31},  {EXDEV, 31},  {ELOOP, 31}};
  for (const Row& r : rows) EXPECT_EQ(posix::DosErrorOf(r.err), r.dos) << "errno " << r.err;
}

// The calls are kept as lambdas so that they run in the loop, where a failure can name its row.
// They share one directory, and a row that changed it despite failing would upset later ones:
// "sub" has to survive both the create and the delete aimed at it.
TEST(DosFiles, FailingCallsAnswerDosNumbers) {
  ScratchDir dir;
  testkit::WriteFile(dir / "file.txt", "x");
  mkdir((dir / "sub").c_str(), 0755);
  FileHandle h = -1;
  struct Row {
    const char* what;
    std::function<uint16_t()> call;
    uint16_t code;
  } rows[] = {
      {"open a missing file", [&] { return Open(dir / "nope.txt", kOpenRead, &h); }, 2},
      {"open in a missing directory", [&] { return Open(dir / "nodir/x.txt", kOpenRead, &h); }, 3},
      {"open below a file", [&] { return Open(dir / "file.txt/x", kOpenRead, &h); }, 3},
      {"create in a missing directory", [&] { return Create(dir / "nodir/x", &h); }, 3},
      {"create a directory", [&] { return Create(dir / "sub", &h); }, 5},
      {"open a directory", [&] { return Open(dir / "sub", kOpenRead, &h); }, 5},
      {"create a new file that exists", [&] { return CreateNew(dir / "file.txt", &h); }, 80},
      {"delete a missing file", [&] { return Delete(dir / "nope.txt"); }, 2},
      {"delete in a missing directory", [&] { return Delete(dir / "nodir/x"); }, 3},
      {"delete a directory", [&] { return Delete(dir / "sub"); }, 5},
      {"attributes of a missing file",
       [&] {
         // Just a place for the result; the call is expected to fail, so its value is not looked
         // at.
         uint8_t a;
         return GetAttr(dir / "nope", &a);
       },
       2},
      {"close a handle that is not open", [&] { return DosClose(3000); }, 31},
      {"empty name", [&] { return Open("", kOpenRead, &h); }, 2},
  };
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.code) << r.what;
}

// /dev/full is a device that accepts an open and fails each write with ENOSPC, which gives a full
// disk without filling one.
TEST(DosFiles, FullDiskAndHandleTableGiveTheirNumbers) {
  FileHandle h = -1;
  ASSERT_EQ(Open("/dev/full", kOpenWrite, &h), 0);
  // Starts at a value other than 0, so the check below proves that a failed write stores its count
  // of 0 itself.
  uint16_t done = 7;
  EXPECT_EQ(DosWrite(h, "abc", 3, &done), 39);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(DosClose(h), 0);

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // A new descriptor takes the lowest free number, so this open finds out which number comes next;
  // it is closed again since just the number matters.
  int probe = open("/dev/null", O_RDONLY);
  ASSERT_GE(probe, 0);
  close(probe);
  struct rlimit low = saved;
  // The limit is one above the highest number allowed. If the probe got 5, a limit of 5 allows 0
  // to 4, all of them taken. Only the soft limit is lowered, so it can be raised again afterwards.
  low.rlim_cur = static_cast<rlim_t>(probe);  // no descriptor free any more
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // The answer is kept and judged after the limit is back, because the test library and the tests
  // that follow need descriptors too.
  uint16_t code = Open("/dev/null", kOpenRead, &h);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(code, 4);
}

// Covers the order of the lookup: the exact spelling first, then a match without regard to case,
// one path component at a time.
TEST(DosFiles, NamesMatchWithoutRegardToCase) {
  ScratchDir dir;
  mkdir((dir / "Sub").c_str(), 0755);
  testkit::WriteFile(dir / "Sub/MixedCase.Txt", "mixed");
  // Two names that differ in case alone need a host file system that tells them apart. In byte
  // order "TWIN" sorts before "twin", which is why "Twin" below finds "upper".
  testkit::WriteFile(dir / "Sub/twin", "lower");
  testkit::WriteFile(dir / "Sub/TWIN", "upper");

  struct Row {
    std::string name;
    std::string content;  // "" : not found
  } rows[] = {
      {dir / "Sub/MixedCase.Txt", "mixed"},
      {dir / "SUB/mixedcase.txt", "mixed"},
      {Backslashed(dir / "sub/MIXEDCASE.TXT"), "mixed"},
      {dir / "sub//mixedCASE.txt", "mixed"},
      {dir / "Sub/twin", "lower"},  // the exact name wins
      {dir / "Sub/TWIN", "upper"},
      {dir / "Sub/Twin", "upper"},   // the smallest of the two matches
      {dir / "sub/Mixed*.Txt", ""},  // wildcards are plain characters here
      {dir / "sub/MixedCas?.Txt", ""},
  };
  for (const Row& r : rows) {
    FileHandle h = -1;
    uint16_t code = Open(r.name, kOpenRead, &h);
    // Empty content stands for a missing file in this table, so no file set up above may be empty.
    if (r.content.empty()) {
      EXPECT_EQ(code, 2) << r.name;
      continue;
    }
    ASSERT_EQ(code, 0) << r.name;
    EXPECT_EQ(ReadAll(h), r.content) << r.name;
    EXPECT_EQ(DosClose(h), 0);
  }

  // A new name lands in the directory found without regard to case and
  // keeps its own spelling.
  FileHandle h = -1;
  ASSERT_EQ(Create(Backslashed(dir / "SUB/New.Dat"), &h), 0);
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_TRUE(testkit::Exists(dir / "Sub/New.Dat"));
  // "sub" is found as "Sub"; "NOPE" has no match, so it and what follows keep their spelling.
  // Resolving a name therefore works for paths that do not exist yet.
  EXPECT_EQ(posix::ResolveDosName(Backslashed(dir / "sub/NOPE/x")), dir / "Sub/NOPE/x");
}

// The second write overwrites in place: "0123456789" with "ab" written at 4 becomes "0123ab6789",
// and reading from 2 yields the last 8 bytes although 20 were asked for.
TEST(DosFiles, ReadWriteSeekAndCommit) {
  ScratchDir dir;
  FileHandle h = -1;
  ASSERT_EQ(Create(dir / "data.bin", &h), 0);
  uint16_t done = 0;
  ASSERT_EQ(DosWrite(h, "0123456789", 10, &done), 0);
  EXPECT_EQ(done, 10);
  ASSERT_EQ(DosSeek(h, 4), 0);
  ASSERT_EQ(DosWrite(h, "ab", 2, &done), 0);
  EXPECT_EQ(DosCommit(h), 0);
  ASSERT_EQ(DosSeek(h, 2), 0);
  char buf[20];
  ASSERT_EQ(DosRead(h, buf, sizeof buf, &done), 0);
  EXPECT_EQ(std::string(buf, done), "23ab6789");  // fewer bytes than asked: not an error
  // At the end of the file a read succeeds with a count of 0, the condition on which ReadAll
  // stops.
  ASSERT_EQ(DosRead(h, buf, sizeof buf, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(DosClose(h), 0);

  // Creating an existing file empties it.
  ASSERT_EQ(Create(dir / "DATA.BIN", &h), 0);
  // The file was opened as "DATA.BIN"; the check below reads "data.bin", so the create must have
  // reused the existing file and not made a second one.
  EXPECT_EQ(DosClose(h), 0);
  EXPECT_EQ(testkit::ReadFile(dir / "data.bin"), "");
}

TEST(DosFiles, CreateNewIsExclusiveAndPrivate) {
  ScratchDir dir;
  FileHandle h = -1;
  ASSERT_EQ(CreateNew(dir / "ABCDEFGH.TMP", &h), 0);
  EXPECT_EQ(DosClose(h), 0);
  // No rights for the group or others, unlike an ordinary create, where the umask decides.
  EXPECT_EQ(ModeOf(dir / "ABCDEFGH.TMP"), 0600u);
  EXPECT_EQ(CreateNew(dir / "abcdefgh.tmp", &h), 80);  // the same name in another case
  EXPECT_EQ(CreateNew(dir / "missing/X.TMP", &h), 3);
}

// The host does not stop root from writing a file of mode 0444, so when the tests run as root
// these refusals have to come from the file services themselves.
TEST(DosFiles, ReadOnlyHoldsForEveryUser) {
  ScratchDir dir;
  const std::string ro = dir / "ro.txt";
  testkit::WriteFile(ro, "keep");
  ASSERT_EQ(SetAttr(ro, kAttrReadOnly), 0);
  // The read-only attribute lives in the owner's write bit, the same bit that the clearing further
  // down has to bring back.
  EXPECT_EQ(ModeOf(ro) & S_IWUSR, 0u);
  uint8_t attr = 0;
  ASSERT_EQ(GetAttr(ro, &attr), 0);
  EXPECT_EQ(attr, kAttrReadOnly | kAttrArchive);

  FileHandle h = -1;
  EXPECT_EQ(Open(ro, kOpenWrite, &h), 5);
  EXPECT_EQ(Open(ro, kOpenReadWrite, &h), 5);
  EXPECT_EQ(Create(ro, &h), 5);
  EXPECT_EQ(Create(dir / "RO.TXT", &h), 5);
  EXPECT_EQ(Delete(ro), 5);
  // The refused creates must not have emptied the file first: the read-only check has to come
  // before any truncation.
  EXPECT_EQ(testkit::ReadFile(ro), "keep");
  ASSERT_EQ(Open(ro, kOpenReadDenyWrite, &h), 0);
  EXPECT_EQ(ReadAll(h), "keep");
  EXPECT_EQ(DosClose(h), 0);

  // Bits that have no meaning here are ignored; clearing 01h gives the
  // owner write permission back.
  ASSERT_EQ(SetAttr(ro, kAttrArchive | kAttrHidden | kAttrSystem), 0);
  EXPECT_NE(ModeOf(ro) & S_IWUSR, 0u);
  EXPECT_EQ(Delete(ro), 0);
  EXPECT_FALSE(testkit::Exists(ro));
}

// The attribute byte is derived from the host entry: 20h for a file, 10h for a directory, plus 02h
// when the name starts with a dot. So ".hidden" gives 22h and ".hdir" 12h, while ".." counts as a
// plain directory.
TEST(DosFiles, AttributesFollowTheHostEntry) {
  ScratchDir dir;
  testkit::WriteFile(dir / "plain", "");
  testkit::WriteFile(dir / ".hidden", "");
  mkdir((dir / "sub").c_str(), 0755);
  mkdir((dir / ".hdir").c_str(), 0755);
  struct Row {
    std::string name;
    uint8_t attr;
  } rows[] = {
      {dir / "plain", 0x20}, {dir / ".hidden", 0x22}, {dir / "sub", 0x10},
      {dir / ".hdir", 0x12}, {dir / "sub/..", 0x10},  {"/", 0x10},
  };
  for (const Row& r : rows) {
    // No row expects this value, so a call that reports success without storing an attribute is
    // caught.
    uint8_t attr = 0xEE;
    ASSERT_EQ(GetAttr(r.name, &attr), 0) << r.name;
    EXPECT_EQ(attr, r.attr) << r.name;
  }
}

TEST(DosFiles, WildcardSearchesMatchAsOnDos) {
  ScratchDir dir;
  for (const char* n : {"MorvexEN.NLS", "MorvexE.NLS", "Morvex.NLS", "morvexde.nls",
                        "MorvexENG.NLS", "STATE_DE.NLS", "x.NLS.bak", "README", "a.b.NLS"}) {
    testkit::WriteFile(dir / n, "");
  }
  struct Row {
    std::string pattern;
    std::vector<std::string> names;
  } rows[] = {
      {"Morvex??.NLS", {"Morvex.NLS", "MorvexE.NLS", "MorvexEN.NLS", "morvexde.nls"}},
      {"MORVEX?N.nls", {"MorvexEN.NLS"}},
      {"?orvexE.NLS", {"MorvexE.NLS"}},
      {"STATE_??.NLS", {"STATE_DE.NLS"}},
      {"*.NLS",
       {"Morvex.NLS", "MorvexE.NLS", "MorvexEN.NLS", "MorvexENG.NLS", "STATE_DE.NLS", "a.b.NLS",
        "morvexde.nls"}},
      {"*.", {"README"}},
      {"*.bak", {"x.NLS.bak"}},
      {"*EN*.NLS", {"MorvexEN.NLS", "MorvexENG.NLS"}},
      {"readme", {"README"}},
      {"*.TXT", {}},
  };
  for (const Row& r : rows) {
    uint16_t first = 0;
    std::vector<std::string> got = FindAll(Backslashed(dir / r.pattern), 0, &first);
    EXPECT_EQ(got, r.names) << r.pattern;
    // A directory that exists but holds no match answers 18 from the first call on, not 2.
    EXPECT_EQ(first, r.names.empty() ? 18 : 0) << r.pattern;
  }
  uint16_t first = 0;
  // All 9 files made above, README included: "*.*" does not insist on a dot. The entries "." and
  // ".." are directories and stay out under mask 0.
  EXPECT_EQ(FindAll(dir / "*.*", 0, &first).size(), 9u);
  EXPECT_EQ(seams::OpenSearchCount(), 0);  // finished searches free themselves
}

// Only 02h and 10h decide what is admitted. The read-only file appears under mask 0 as well, and
// 27h, which lacks 10h, leaves the directory out. Mask 10h brings "." and ".." along.
TEST(DosFiles, SearchMaskAdmitsSpecialEntriesOnlyWhenAsked) {
  ScratchDir dir;
  testkit::WriteFile(dir / "n.txt", "12345");
  testkit::WriteFile(dir / "ro.txt", "");
  // Without the owner's write bit the entry reports 21h, archive plus read-only.
  chmod((dir / "ro.txt").c_str(), 0444);
  testkit::WriteFile(dir / ".hidden", "");
  mkdir((dir / "sub").c_str(), 0755);
  struct Row {
    uint8_t mask;
    std::vector<std::string> found;
  } rows[] = {
      {0x00, {"n.txt:20", "ro.txt:21"}},
      {0x21, {"n.txt:20", "ro.txt:21"}},
      {0x02, {".hidden:22", "n.txt:20", "ro.txt:21"}},
      {0x10, {".:10", "..:10", "n.txt:20", "ro.txt:21", "sub:10"}},
      {0x27, {".hidden:22", "n.txt:20", "ro.txt:21"}},
      {0x3F, {".:10", "..:10", ".hidden:22", "n.txt:20", "ro.txt:21", "sub:10"}},
  };
  for (const Row& r : rows) {
    uint16_t first = 0;
    EXPECT_EQ(FindAll(dir / "*", r.mask, &first, true), r.found) << int{r.mask};
  }

  // One name: size and stamp of the entry, and the mask still applies.
  DosFindData d;
  ASSERT_EQ(DosFindFirst(B(dir / "N.TXT"), C(dir / "N.TXT"), 0, &d), 0);
  EXPECT_EQ(NameOf(d), "n.txt");
  EXPECT_EQ(d.size, 5u);
  // A name without wildcards stands for one entry at most, so the next call has nothing left to
  // give.
  EXPECT_EQ(DosFindNext(&d), 18);
  // The entry exists but the mask lacks 10h, so the answer is 18, as if nothing had matched.
  EXPECT_EQ(DosFindFirst(B(dir / "sub"), C(dir / "sub"), 0x27, &d), 18);
  EXPECT_EQ(DosFindFirst(B(dir / "sub"), C(dir / "sub"), 0x10, &d), 0);
  // A missing directory gives 3 whether the last part is a pattern or a plain name, and so does a
  // file standing where a directory is needed.
  EXPECT_EQ(DosFindFirst(B(dir / "nodir/*"), C(dir / "nodir/*"), 0x3F, &d), 3);
  EXPECT_EQ(DosFindFirst(B(dir / "nodir/x"), C(dir / "nodir/x"), 0x3F, &d), 3);
  EXPECT_EQ(DosFindFirst(B(dir / "n.txt/*"), C(dir / "n.txt/*"), 0x3F, &d), 3);
  // The search for "sub" succeeded and was not closed, yet nothing is left open: a plain name must
  // not keep state in the host.
  EXPECT_EQ(seams::OpenSearchCount(), 0);
}

// A search by pattern keeps state in the host between calls. It is let go when the search runs to
// its end, when it is closed, or when newer searches push it out.
TEST(DosFiles, SearchesHoldStateUntilFinishedOrClosed) {
  ScratchDir dir;
  for (const char* n : {"a1", "a2", "a3"}) testkit::WriteFile(dir / n, "");
  const std::string pattern = dir / "a?";
  DosFindData d;
  ASSERT_EQ(DosFindFirst(B(pattern), C(pattern), 0, &d), 0);
  EXPECT_EQ(seams::OpenSearchCount(), 1);
  DosFindClose(&d);
  EXPECT_EQ(seams::OpenSearchCount(), 0);
  // A closed search answers like a finished one, so a caller that goes on by mistake gets an
  // ordinary end.
  EXPECT_EQ(DosFindNext(&d), 18);
  DosFindClose(&d);  // twice is harmless

  // Searches that are never closed give way to newer ones; every search in
  // use goes on where it stopped.
  std::vector<DosFindData> many(40);
  // 40 searches are well over the 16 that may hold state at once, so the earliest must lose theirs
  // while the last one keeps it.
  for (DosFindData& m : many) ASSERT_EQ(DosFindFirst(B(pattern), C(pattern), 0, &m), 0);
  EXPECT_LE(seams::OpenSearchCount(), 16);
  DosFindData& last = many.back();
  // The first call already gave "a1", so this one goes on with "a2".
  ASSERT_EQ(DosFindNext(&last), 0);
  EXPECT_EQ(NameOf(last), "a2");
  ASSERT_EQ(DosFindNext(&last), 0);
  EXPECT_EQ(NameOf(last), "a3");
  EXPECT_EQ(DosFindNext(&last), 18);
  // With 39 newer searches behind it this one has lost its state. It must end with 18 and not hand
  // out entries that belong to another search.
  EXPECT_EQ(DosFindNext(&many.front()), 18);  // gave way long ago
  // Closing has to work for those that gave way too, and must not free the state of a search that
  // came later.
  for (DosFindData& m : many) DosFindClose(&m);
  EXPECT_EQ(seams::OpenSearchCount(), 0);
}

// The refused renames come first and must leave a.txt in place, because the last one moves it. A
// taken name gives 80, a missing source 2 and a missing target directory 3.
TEST(DosFiles, RenameNeedsAFreeName) {
  ScratchDir dir;
  testkit::WriteFile(dir / "a.txt", "A");
  testkit::WriteFile(dir / "b.txt", "B");
  EXPECT_EQ(Rename(dir / "A.TXT", dir / "b.txt"), 80);
  EXPECT_EQ(Rename(dir / "a.txt", dir / "B.TXT"), 80);  // the free name is matched too
  EXPECT_EQ(testkit::ReadFile(dir / "b.txt"), "B");
  EXPECT_EQ(Rename(dir / "missing", dir / "c.txt"), 2);
  EXPECT_EQ(Rename(dir / "a.txt", dir / "nodir/c.txt"), 3);
  ASSERT_EQ(Rename(Backslashed(dir / "A.txt"), dir / "c.txt"), 0);
  EXPECT_FALSE(testkit::Exists(dir / "a.txt"));
  EXPECT_EQ(testkit::ReadFile(dir / "c.txt"), "A");
}

// Which names a file of the run's own may replace: only new names, ordinary
// files and dangling links; never what the run itself has opened.
TEST(DosFiles, TargetsTheRunMayReplace) {
  ScratchDir dir;
  testkit::WriteFile(dir / "plain", "p");
  testkit::WriteFile(dir / "opened", "o");
  // One entry of each kind. The links hold relative names, which the host resolves from the
  // directory the link is in.
  mkdir((dir / "sub").c_str(), 0700);
  mkfifo((dir / "fifo").c_str(), 0600);
  symlink("plain", (dir / "to-plain").c_str());
  symlink("sub", (dir / "to-sub").c_str());
  symlink("nowhere", (dir / "dangling").c_str());
  symlink("opened", (dir / "to-opened").c_str());
  // Opened files are remembered by device and inode, and a host may give the inode of a deleted
  // file to a new one. A record left by an earlier test could then refuse a file made here.
  seams::ForgetFilesInUse();
  FileHandle h;
  ASSERT_EQ(Open(dir / "OPENED", kOpenRead, &h), 0);
  ASSERT_EQ(DosClose(h), 0);  // once opened, in use for the rest of the run
  const struct {
    const char* name;
    uint16_t code;
  } rows[] = {{"new", 0},      {"plain", 0},  {"PLAIN", 0},    {"to-plain", 0},
              {"dangling", 0}, {"sub", 5},    {"to-sub", 5},   {"fifo", 5},
              {"opened", 5},   {"Opened", 5}, {"to-opened", 5}};
  // The links show that the target counts, not the name: "to-opened" is refused because it leads
  // to the same inode as "opened".
  for (const auto& r : rows) {
    std::string n = dir / r.name;
    EXPECT_EQ(DosCheckTarget(B(n), C(n)), r.code) << r.name;
  }
  std::string null_device = "/dev/null";
  EXPECT_EQ(DosCheckTarget(B(null_device), C(null_device)), 5);
  char self[4096];
  // readlink stores no terminating zero; the length n says how much of the buffer is the path.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // The program that is running must not be replaced either. The length is cut to one byte here,
  // so the test program's path has to be under 256 characters.
  EXPECT_EQ(DosCheckTarget(reinterpret_cast<const uint8_t*>(self), static_cast<uint8_t>(n)), 5);
  seams::ForgetFilesInUse();
}

// /proc/self/status is an ordinary file that reports size 0 and still has content. A size of 0
// therefore does not mean there is nothing to read, and stream alone separates devices from files.
TEST(DosFiles, FileInfoTellsStreamsFromFiles) {
  ScratchDir dir;
  testkit::WriteFile(dir / "five", "12345");
  const struct {
    std::string name;
    bool stream;
    uint32_t size;
  } rows[] = {{dir / "five", false, 5}, {"/dev/zero", true, 0}, {"/proc/self/status", false, 0}};
  for (const auto& r : rows) {
    FileHandle h;
    ASSERT_EQ(Open(r.name, kOpenRead, &h), 0) << r.name;
    // Both results start out wrong, stream as the opposite of what the row expects, so a call that
    // stores neither cannot pass.
    uint32_t size = 99;
    bool stream = !r.stream;
    EXPECT_EQ(DosFileInfo(h, &size, &stream), 0) << r.name;
    EXPECT_EQ(stream, r.stream) << r.name;
    EXPECT_EQ(size, r.size) << r.name;
    EXPECT_EQ(DosClose(h), 0);
  }
  seams::ForgetFilesInUse();
}

TEST(DosFiles, FileTimeIsLocalModificationTime) {
  ScratchDir dir;
  const std::string name = dir / "t.bin";
  testkit::WriteFile(name, "x");
  FileHandle h = -1;
  ASSERT_EQ(Open(name, kOpenReadWrite, &h), 0);
  // DOS times count seconds in steps of two, so the stamp uses an even 30; an odd second could not
  // come back unchanged.
  const uint32_t stamp = testkit::PackedDosTime(2021, 6, 15, 13, 45, 30);
  ASSERT_EQ(DosSetFileTime(h, stamp), 0);
  uint32_t got = 0;
  ASSERT_EQ(DosGetFileTime(h, &got), 0);
  EXPECT_EQ(got, stamp);
  EXPECT_EQ(DosClose(h), 0);

  // Looks at the host's own time as well: setting and getting could agree with each other and
  // still both be off by the time zone.
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  struct tm lt;
  localtime_r(&st.st_mtime, &lt);
  EXPECT_EQ(lt.tm_year + 1900, 2021);
  EXPECT_EQ(lt.tm_mon + 1, 6);
  EXPECT_EQ(lt.tm_mday, 15);
  EXPECT_EQ(lt.tm_hour, 13);
  EXPECT_EQ(lt.tm_min, 45);
  EXPECT_EQ(lt.tm_sec, 30);

  // A modification time before 1980 reads as 1 January 1980, 00:00.
  struct timeval old[2] = {{100000, 0}, {100000, 0}};
  // 100000 seconds after the start of 1970 is 2 January 1970, 03:46:40 UTC, before the first year
  // a DOS date can hold.
  ASSERT_EQ(utimes(name.c_str(), old), 0);
  ASSERT_EQ(Open(name, kOpenRead, &h), 0);
  ASSERT_EQ(DosGetFileTime(h, &got), 0);
  EXPECT_EQ(got, testkit::PackedDosTime(1980, 1, 1, 0, 0, 0));
  EXPECT_EQ(DosClose(h), 0);
}

// Drives count from 1 for A, so 3 is C. The directory and program path come back as whole host
// paths, leading "/" included, not in DOS form.
TEST(DosFiles, DriveDirectoryProgramAndSeparator) {
  EXPECT_EQ(DosCurrentDrive(), 3);
  EXPECT_EQ(DosPathSeparator(), '/');
  // The count is a single byte, so 255 bytes hold the longest path that can come back.
  uint8_t path[255];
  uint8_t count = 0;
  ASSERT_EQ(DosCurrentDirectory(0, path, &count), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path), count), cwd);

  DosProgramPath(path, &count);
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(path), count), std::string(exe, n));
}

// Runs a shell script in dir (as root: chown and chmod set up owners).
void Sh(const std::string& dir, const std::string& script) {
  // A fatal check in a helper leaves just the helper, so after a failing script the test goes on,
  // with the failure on record.
  testkit::RunResult r = testkit::RunProgram("/bin/sh", {"-c", script}, dir);
  ASSERT_EQ(r.code, 0) << script << "\n" << r.output;
}

// Which profiles, language and country files may direct the run: those of
// the running user or root (and under sudo the user SUDO_UID names), which
// nobody else may write or replace. Each row as the other user would set it
// up: the file opened is p.ini (or d/p.ini), holding "ok".
TEST(DosFiles, OnlyFilesNobodyElseControlsAreTrusted) {
  // Changing owners and the effective user takes root. Without it the test fails instead of being
  // skipped, so a run cannot pass with these rules unchecked.
  if (geteuid() != 0) GTEST_FAIL() << "needs root: run the tests as root";
  // These two accounts and the group morvex-pair must exist on the machine. The users 12345 and
  // 12346 are bare numbers, which chown accepts without an account.
  const uid_t u2 = testkit::UidOf("morvex-u2");
  const uid_t u3 = testkit::UidOf("morvex-u3");
  // A refusal for distrust gives 5 and a reason in why. A dangling link, a FIFO or a directory
  // counts as a missing file instead: code 2, with why left at kTrusted.
  const struct Row {
    const char* what;
    const char* setup;
    const char* name;
    const char* sudo_uid;  // nullptr: unset
    uid_t as;              // the running user
    uint16_t code;
    uint8_t why;
  } rows[] = {
      {"root's own file", "", "p.ini", nullptr, 0, 0, kTrusted},
      {"another user's file", "chown 12345 p.ini", "p.ini", nullptr, 0, 5, kDistrustOwner},
      {"the sudo user's file", "chown 12345 p.ini", "p.ini", "12345", 0, 0, kTrusted},
      {"under sudo by a third user", "chown 12345 p.ini", "p.ini", "12346", 0, 5, kDistrustOwner},
      {"SUDO_UID that is no number", "chown 12345 p.ini", "p.ini", "12345x", 0, 5, kDistrustOwner},
      {"a user's own file", "chown 12346 p.ini", "p.ini", nullptr, 12346, 0, kTrusted},
      {"root's file for a user", "", "p.ini", nullptr, 12346, 0, kTrusted},
      {"SUDO_UID counts for root only", "chown 12345 p.ini", "p.ini", "12345", 12346, 5,
       kDistrustOwner},
      {"a group of others may write it", "chgrp morvex-pair p.ini && chmod 664 p.ini", "p.ini",
       nullptr, 0, 5, kDistrustWritable},
      {"a group with nobody else in it may write it", "chmod 664 p.ini", "p.ini", nullptr, 0, 0,
       kTrusted},
      {"the user's private group may write it",
       "chown morvex-u2:morvex-u2 p.ini && chmod 664 p.ini", "p.ini", nullptr, u2, 0, kTrusted},
      {"another user's private group may write it",
       "chown morvex-u2:morvex-u2 p.ini && chmod 664 p.ini", "p.ini", nullptr, u3, 5,
       kDistrustOwner},
      {"the user's file, writable by a group they share",
       "chown morvex-u2:morvex-pair p.ini && chmod 664 p.ini", "p.ini", nullptr, u2, 5,
       kDistrustWritable},
      {"the user's file, writable by another user's private group",
       "chown morvex-u2:morvex-u3 p.ini && chmod 664 p.ini", "p.ini", nullptr, u2, 5,
       kDistrustWritable},
      {"others may write it", "chmod 646 p.ini", "p.ini", nullptr, 0, 5, kDistrustWritable},
      {"in another user's directory", "mkdir d && mv p.ini d && chown 12345 d", "d/p.ini", nullptr,
       0, 5, kDistrustDirectory},
      {"in a directory others may write", "mkdir d && mv p.ini d && chmod 777 d", "d/p.ini",
       nullptr, 0, 5, kDistrustDirectory},
      {"in a sticky directory open to all", "mkdir d && mv p.ini d && chmod 1777 d", "d/p.ini",
       nullptr, 0, 5, kDistrustDirectory},
      {"in a directory a group of others may write",
       "mkdir d && mv p.ini d && chgrp morvex-pair d && chmod 775 d", "d/p.ini", nullptr, 0, 5,
       kDistrustDirectory},
      {"in the user's directory that their private group may write",
       "mkdir d && mv p.ini d && chown -R morvex-u2:morvex-u2 d && chmod 775 d && chmod 664 "
       "d/p.ini",
       "d/p.ini", nullptr, u2, 0, kTrusted},
      {"a link to a trusted file", "mv p.ini real.ini && ln -s real.ini p.ini", "p.ini", nullptr, 0,
       0, kTrusted},
      {"a link into a directory open to all",
       "mkdir d && chmod 777 d && mv p.ini d/real.ini && ln -s d/real.ini p.ini", "p.ini", nullptr,
       0, 5, kDistrustDirectory},
      {"a link in a directory open to all", "mkdir d && chmod 777 d && ln -s ../p.ini d/p.ini",
       "d/p.ini", nullptr, 0, 5, kDistrustDirectory},
      {"a link to another user's file",
       "mv p.ini real.ini && chown 12345 real.ini && ln -s real.ini p.ini", "p.ini", nullptr, 0, 5,
       kDistrustOwner},
      {"a dangling link", "rm p.ini && ln -s gone.ini p.ini", "p.ini", nullptr, 0, 2, kTrusted},
      {"a FIFO, never waited for", "rm p.ini && mkfifo p.ini", "p.ini", nullptr, 0, 2, kTrusted},
      {"a directory", "rm p.ini && mkdir p.ini", "p.ini", nullptr, 0, 2, kTrusted},
      {"another case", "mv p.ini P.INI", "p.ini", nullptr, 0, 0, kTrusted},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ScratchDir dir;
    // Others must be able to pass through the directory, since some rows open the file as another
    // user, but not write to it, or the scratch directory itself would be a reason for distrust.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    // Each row starts from a file of root's with mode 0644, whatever the umask; its setup then
    // changes that one thing. "true" stands in for an empty setup so that the chain of "&&" stays
    // complete.
    Sh(dir.path(),
       std::string("echo ok > p.ini && chmod 644 p.ini && ") + (*r.setup ? r.setup : "true"));
    if (r.sudo_uid != nullptr) setenv("SUDO_UID", r.sudo_uid, 1);
    // Changes the effective user alone. The real user stays root, which is what allows the way
    // back after the call; the groups stay those of the test run.
    ASSERT_EQ(seteuid(r.as), 0);
    const std::string n = dir / r.name;
    FileHandle h = -1;
    // Not one of the expected reasons, so why has to be stored even when the open succeeds or the
    // file is missing.
    uint8_t why = 99;
    uint16_t code = DosOpenTrusted(B(n), C(n), &h, &why);
    // Back to root before the checks, so that reading, clearing the directory and the next row's
    // setup run with full rights.
    ASSERT_EQ(seteuid(0), 0);
    // Left set, it would make the next row's run as root look like one under sudo.
    unsetenv("SUDO_UID");
    EXPECT_EQ(code, r.code);
    EXPECT_EQ(why, r.why);
    if (code == 0) {
      EXPECT_EQ(ReadAll(h), "ok\n");
      EXPECT_EQ(DosClose(h), 0);
    }
  }
  seams::ForgetFilesInUse();
}

// Every name in the directory, links too, sorted.
std::vector<std::string> EntriesOf(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives an empty list, the same as one without entries.
  while (struct dirent* e = d != nullptr ? readdir(d) : nullptr) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  }
  if (d != nullptr) closedir(d);
  // readdir promises no order, and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}
std::vector<std::string> EntriesOf(const ScratchDir& dir) { return EntriesOf(dir.path()); }

// The temporary name is needed even for a file that has none yet: it is the name the file goes by
// just before the rename. The tests hand h over here and do not close it afterwards, whether the
// install succeeds or not.
uint16_t Install(FileHandle h, const std::string& temp, const std::string& target, bool replace) {
  return DosInstallTemp(h, B(temp), C(temp), B(target), C(target), replace);
}

// Returns the handle still open, to be passed on to Install or DosDiscardTemp together with the
// same temporary name. The content's length goes through C, so it is limited to 255 bytes.
FileHandle TempWith(const std::string& temp, const std::string& content) {
  FileHandle h = -1;
  EXPECT_EQ(DosCreateTemp(B(temp), C(temp), &h), 0);
  uint16_t done = 0;
  EXPECT_EQ(DosWrite(h, content.data(), C(content), &done), 0);
  return h;
}

// A temporary file has no name while it is written (a run killed then
// leaves nothing), and takes the target's name with the target's mode; a
// new name is taken only while it is free, a dangling link too.
TEST(DosFiles, TemporaryFilesHaveNoNameUntilInstalled) {
  ScratchDir dir;
  const std::string temp = dir / "ABCDEFGH.TMP";
  testkit::WriteFile(dir / "target", "old");
  // A mode without the owner's write bit: the install keeps the rest and adds that bit, so 0440
  // becomes 0640 below.
  ASSERT_EQ(chmod((dir / "target").c_str(), 0440), 0);
  FileHandle h = TempWith(temp, "new");
  // The temporary file is open and written at this point, and the directory still lists the target
  // alone.
  EXPECT_EQ(EntriesOf(dir), std::vector<std::string>{"target"});
  ASSERT_EQ(Install(h, temp, dir / "target", true), 0);
  EXPECT_EQ(testkit::ReadFile(dir / "target"), "new");
  EXPECT_EQ(ModeOf(dir / "target"), 0640u);

  // Leads to a name that does not exist. Creating through the link would make "made", which is
  // checked further down.
  symlink((dir / "made").c_str(), (dir / "dangling").c_str());
  for (const char* taken : {"target", "dangling"}) {
    h = TempWith(temp, "newer");
    // With replace off, an existing name gives 80; the dangling link counts as taken although
    // nothing stands behind it.
    EXPECT_EQ(Install(h, temp, dir / taken, false), 80) << taken;
  }
  EXPECT_EQ(testkit::ReadFile(dir / "target"), "new");
  EXPECT_FALSE(testkit::Exists(dir / "made"));
  h = TempWith(temp, "fresh");
  ASSERT_EQ(Install(h, temp, dir / "fresh", false), 0);
  // The umask can be read only by setting it, so it is set to 0 and put back at once.
  mode_t mask = umask(0);
  umask(mask);
  // A new file gets the mode of an ordinary create, with the owner's write bit added in any case:
  // a umask of 022 gives 0644, and 0222 gives 0444 and with the bit 0644 too.
  EXPECT_EQ(ModeOf(dir / "fresh"), (0666 & ~mask) | 0200);
  DosDiscardTemp(TempWith(temp, "dropped"), B(temp), C(temp));
  // The refused installs and the discarded file have left no ABCDEFGH.TMP behind.
  EXPECT_EQ(EntriesOf(dir), (std::vector<std::string>{"dangling", "fresh", "target"}));
}

// The owner of the target's directory swaps the temporary name for a link
// to another file before the rename: named temporary files (a file system
// without nameless ones) between create and install, nameless ones between
// their link and the rename. The name is never renamed, and nothing is
// written or re-moded through the link.
const std::string* g_swap_temp = nullptr;
// The filter is a plain function pointer and cannot capture anything, so the two paths reach it
// through these globals. They point at strings of the running test round.
const std::string* g_swap_to = nullptr;
// A link cannot be made over an existing name, so the name goes first. That unlink also proves the
// temporary name existed at the moment of the swap.
void SwapForLink(const std::string& temp, const std::string& to) {
  ASSERT_EQ(unlink(temp.c_str()), 0);
  ASSERT_EQ(symlink(to.c_str(), temp.c_str()), 0);
}
// The install reports kTempNamed once the name exists and before it renames it, the one moment a
// nameless file can be swapped. Answering 0 lets the other calls go on.
uint16_t SwapWhenNamed(posix::FileCall call, const std::string&) {
  if (call == posix::FileCall::kTempNamed) SwapForLink(*g_swap_temp, *g_swap_to);
  return 0;
}

// Both kinds of temporary file must notice that the name no longer leads to the file behind the
// handle. The install then gives up with 5 and leaves the target, the linked file and the link as
// they are.
TEST(DosFiles, ASwappedTemporaryNameIsNeverRenamed) {
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "nameless" : "named");
    ScratchDir dir;
    const std::string temp = dir / "ABCDEFGH.TMP";
    const std::string secret = dir / "secret";
    testkit::WriteFile(secret, "secret");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    testkit::WriteFile(dir / "target", "old");
    posix::UseUnnamedTemporaryFiles(unnamed);
    FileHandle h = TempWith(temp, "new");
    // Confirms the switch took effect, so that each round really tests its own kind.
    EXPECT_EQ(testkit::Exists(temp), !unnamed);
    g_swap_temp = &temp;
    g_swap_to = &secret;
    // A nameless file gets its name inside the install, so the swap has to wait for the filter; a
    // named one can be swapped right here.
    if (unnamed) {
      posix::SetFileCallFilter(SwapWhenNamed);
    } else {
      SwapForLink(temp, secret);
    }
    EXPECT_EQ(Install(h, temp, dir / "target", true), 5);
    // SwapWhenNamed must not stay in place past this round, as the strings it reaches through the
    // globals end with it.
    seams::InstallFileFilter();
    posix::UseUnnamedTemporaryFiles(true);
    EXPECT_EQ(testkit::ReadFile(dir / "target"), "old");
    EXPECT_EQ(testkit::ReadFile(secret), "secret");
    // An install gives the new file the target's mode; applied by name, that change would have
    // reached this file through the link.
    EXPECT_EQ(ModeOf(secret), 0600u);
    // lstat looks at the link itself, where stat would report on the file behind it.
    struct stat st;
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the other user's link stays theirs";
  }
}

// The owner of a directory above the target's swaps the directory's name
// for a link to another directory between the temporary file's creation
// and its install: nothing is made in the other directory, the target
// stays, and the temporary file leaves nothing behind.
TEST(DosFiles, ATargetsDirectorySwappedMeanwhileIsNotWrittenInto) {
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "nameless" : "named");
    ScratchDir dir;
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
    testkit::WriteFile(dir / "sub/target", "old");
    const std::string temp = dir / "sub/ABCDEFGH.TMP";
    posix::UseUnnamedTemporaryFiles(unnamed);
    FileHandle h = TempWith(temp, "new");
    // The open handle stays with the directory under its new name "real", while the path "sub" now
    // leads to "other". The install gets the old path and has to see that it is no longer the
    // directory in which the temporary file was created.
    ASSERT_EQ(rename((dir / "sub").c_str(), (dir / "real").c_str()), 0);
    ASSERT_EQ(symlink((dir / "other").c_str(), (dir / "sub").c_str()), 0);
    EXPECT_EQ(Install(h, temp, dir / "sub/target", true), 5);
    posix::UseUnnamedTemporaryFiles(true);
    EXPECT_EQ(EntriesOf(dir / "other"), std::vector<std::string>{});
    // In the named round the temporary file had an entry here; it must have been removed from the
    // directory it was made in, although its path no longer leads there.
    EXPECT_EQ(EntriesOf(dir / "real"), std::vector<std::string>{"target"});
    EXPECT_EQ(testkit::ReadFile(dir / "real/target"), "old");
  }
}

// A FIFO read from is waited for, as cat waits: only the end of a writer's
// data ends it. The writer opens its end only once the reader has opened
// its own (an open for writing returns exactly then), so whether the reader
// reads before or after the write is left to chance, and must not matter.
TEST(DosFiles, AFifoIsWaitedForUntilItsWriterCame) {
  for (const std::string data : {"data\n", ""}) {
    ScratchDir dir;
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Neither of the expected results, so a reader whose open failed is told apart from one that
    // read nothing.
    std::string got = "not read";
    // Opening either end of a FIFO waits for the other, so reader and writer need a thread each.
    std::thread reader([&] {
      FileHandle h = -1;
      if (Open(fifo, kOpenRead, &h) != 0) return;
      // The other thread looks at got after the join, so no lock is needed.
      got = ReadAll(h);
      (void)DosClose(h);
    });
    int w = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // Closing the last writer is what gives the reader its end of data. It has to come before the
    // join, or both threads would wait for each other.
    close(w);
    reader.join();
    EXPECT_EQ(got, data) << (data.empty() ? "a writer that came and went" : "a writer that wrote");
  }
}

// A link is neither re-moded nor kept by the read-only bit of what it leads
// to: setting attributes leaves the other file alone, a delete removes the
// link itself.
TEST(DosFiles, AttributesAndDeletesNeverFollowALink) {
  ScratchDir dir;
  testkit::WriteFile(dir / "other", "o");
  ASSERT_EQ(chmod((dir / "other").c_str(), 0444), 0);
  ASSERT_EQ(symlink("other", (dir / "link").c_str()), 0);
  // The call reports success without changing anything. Had it followed the link, clearing the
  // read-only bit would have turned 0444 into 0644.
  EXPECT_EQ(SetAttr(dir / "link", 0), 0);
  EXPECT_EQ(ModeOf(dir / "other"), 0444u);
  ASSERT_EQ(chmod((dir / "other").c_str(), 0644), 0);
  // The same in the other direction, from a writable file, since the first check alone would miss
  // a call that can only take the write bit away.
  EXPECT_EQ(SetAttr(dir / "link", kAttrReadOnly), 0);
  EXPECT_EQ(ModeOf(dir / "other"), 0644u);
  // Read-only again, so that the delete of the link shows it does not ask for the attributes of
  // the file behind it.
  ASSERT_EQ(chmod((dir / "other").c_str(), 0444), 0);
  EXPECT_EQ(Delete(dir / "link"), 0);
  EXPECT_FALSE(testkit::Exists(dir / "link"));
  EXPECT_EQ(testkit::ReadFile(dir / "other"), "o");
  EXPECT_EQ(Delete(dir / "other"), 5) << "the file itself stays read-only";
}

}  // namespace
}  // namespace platform
