// A write to the image that fails ends the run with the disk's error and
// ERRORCODE, wherever it falls: the real program under strace, which makes
// the n-th write call to the image fail with EIO, for every n of each
// writing action. That includes the writes the disk layer holds back to
// make neighbouring sectors in one call, and the erase behind a PUT beside
// the old item, which no commit follows; and so does each failed flush. A
// DOS BIOS writes each sector when it is asked to and reports its failure
// there; the image then shows the same: every write before the failing one
// made, none after it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"
#include "track_fixture.h"

namespace testkit {
namespace {

constexpr int kErrorCode = 200;

// One write call to the image: the bytes it covers.
struct ImageWrite {
  long long offset = 0;
  long long size = 0;
};

struct TracedRun {
  RunResult result;
  std::vector<ImageWrite> writes;  // as strace saw them, failed ones too
  std::vector<int> flushes;        // each flush of the image: the writes before it
};

constexpr char kWriteCalls[] = "pwrite64,pwritev,pwritev2,write,writev";
constexpr char kFlushCalls[] = "fdatasync,fsync,sync_file_range";

// The sanitizer's options for a run under strace: LeakSanitizer cannot run
// under ptrace, so a sanitizer build leaves it out.
std::string AsanUnderStrace() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
         (asan != nullptr && *asan != '\0' ? ":" : "") + "detect_leaks=0";
}

// Runs the program with /e=200 under strace, which traces the write and
// flush calls on disk.img (and the reads of the files more_strace names
// with -P) and, with fail_at > 0, makes the fail_at-th of the calls failing
// names (the write calls, or the flush calls) fail.
TracedRun RunTraced(const Installation& inst, std::vector<std::string> args, int fail_at,
                    const std::vector<std::string>& more_strace = {},
                    const std::string& failing = kWriteCalls) {
  const std::string log = inst.Path("strace.log");
  std::vector<std::string> a = {"-qq",
                                "-E",
                                AsanUnderStrace(),
                                "-o",
                                log,
                                "-P",
                                inst.Path("disk.img"),
                                "-e",
                                "trace=" + std::string(kWriteCalls) + "," + kFlushCalls + ",read"};
  if (fail_at > 0) {
    a.push_back("-e");
    a.push_back("inject=" + failing + ":error=EIO:when=" + std::to_string(fail_at));
  }
  a.insert(a.end(), more_strace.begin(), more_strace.end());
  a.push_back(inst.Path("morvex"));
  args.push_back("/e=" + std::to_string(kErrorCode));
  a.insert(a.end(), args.begin(), args.end());
  TracedRun run;
  run.result = RunProgram("/usr/bin/strace", a, inst.dir().path());
  std::istringstream lines(ReadFile(log));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("read(", 0) == 0) continue;  // of a file that more_strace names
    if (line.rfind("fdatasync(", 0) == 0 || line.rfind("fsync(", 0) == 0 ||
        line.rfind("sync_file_range(", 0) == 0) {
      run.flushes.push_back(static_cast<int>(run.writes.size()));
      continue;
    }
    if (line.rfind("pwrite64(", 0) != 0) {
      ADD_FAILURE() << "a write call this test does not follow: " << line;
      continue;
    }
    // pwrite64(fd, "...", size, offset) = result
    size_t close = line.rfind(')');
    size_t last = line.rfind(", ", close);
    size_t before = line.rfind(", ", last - 1);
    ImageWrite w;
    w.size = std::atoll(line.c_str() + before + 2);
    w.offset = std::atoll(line.c_str() + last + 2);
    run.writes.push_back(w);
  }
  return run;
}

struct WriteCase {
  const char* name;
  std::vector<std::vector<std::string>> before;  // runs that set the track up
  std::vector<std::string> args;
  int writes;  // write calls to the image when none fails
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(WriteFailureTest, EveryFailedWriteEndsTheRunWithTheDiskError) {
  if (!Exists("/usr/bin/strace")) {
    SKIP_FOR_MISSING_TOOL("strace");
  }
  const std::string two(600, 't');             // an item of two sectors
  const std::string over(60 * 495 - 15, 'o');  // 61 sectors: not beside an item of one
  const std::vector<std::string> put_two = {"/a=p", "/t=two.bin"};
  const WriteCase cases[] = {
      // The new item in sector 60, its commit, then the erase of the old
      // item 63 -> 61 in two calls (sector 62 is another program's).
      {"PUT beside an item around a foreign sector", {put_two}, {"/a=p", "/t=\"x\""}, 3},
      {"PUT onto an empty track", {}, {"/a=p", "/t=\"x\""}, 1},
      // The erase of the old item first, then the new one from 63 down.
      {"PUT that does not fit beside", {{"/a=p", "/t=\"A\""}}, {"/a=p", "/t=over.bin"}, 3},
      {"DELETE of an item around a foreign sector", {put_two}, {"/a=d"}, 2},
      {"DELETE with RANGE out of order", {}, {"/a=d", "/r=9,5,6,2"}, 3},
      {"RESTORE", {put_two}, {"/a=r", "/t=t0.bin", "/b"}, 1},
      {"RESTORE with RANGE", {put_two}, {"/a=r", "/t=three.bin", "/r=20,4,5", "/b"}, 2},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    std::string image = PartitionedImage();
    std::string foreign;
    for (int i = 0; i < kSector; ++i) foreign += static_cast<char>(i * 11 + 5);
    SetSector(&image, 62, foreign);
    WriteFile(inst.Path("disk.img"), image);
    WriteFile(inst.Path("two.bin"), two);
    WriteFile(inst.Path("over.bin"), over);
    // A track as a backup holds it, and three sectors of a pattern.
    std::string track;
    for (int s = 2; s <= 63; ++s) track += s == 62 ? foreign : std::string(kSector, 'k');
    WriteFile(inst.Path("t0.bin"), track);
    WriteFile(inst.Path("three.bin"), std::string(3 * kSector, 'p'));
    for (const auto& run : c.before) ASSERT_EQ(inst.Run(run).code, 0);
    const std::string start = ReadFile(inst.Path("disk.img"));

    TracedRun whole = RunTraced(inst, c.args, 0);
    ASSERT_EQ(whole.result.code, 0) << whole.result.output;
    ASSERT_EQ(static_cast<int>(whole.writes.size()), c.writes) << whole.result.output;
    EXPECT_FALSE(whole.flushes.empty()) << "every writing action commits";
    const std::string done = ReadFile(inst.Path("disk.img"));
    const bool says_stored = Has(whole.result.out, "[56273");

    for (int k = 1; k <= c.writes; ++k) {
      SCOPED_TRACE("write " + std::to_string(k) + " fails");
      WriteFile(inst.Path("disk.img"), start);
      TracedRun failed = RunTraced(inst, c.args, k);
      EXPECT_EQ(failed.result.code, kErrorCode) << failed.result.output;
      // The disk's error with status BBh, where the errors go.
      EXPECT_TRUE(Has(failed.result.err, "[36412 187]128: [bios 187]")) << failed.result.output;
      // No word of success: the line of a PUT comes after its last write.
      if (says_stored) {
        EXPECT_FALSE(Has(failed.result.out, "[56273")) << failed.result.output;
      }
      // The writes before the failing one made, none after it: a sector
      // holds what the last of those before it wrote (when that is also
      // the last write of the whole run, whose bytes are known), or its
      // old bytes when only later ones write it. The failing call may have
      // written any of its bytes.
      ASSERT_EQ(static_cast<int>(failed.writes.size()), k) << failed.result.output;
      const std::string after = ReadFile(inst.Path("disk.img"));
      ASSERT_EQ(after.size(), start.size());
      for (size_t b = 0; b < start.size(); b += kSector) {
        int last = 0;         // the last write of the whole run to this sector
        int last_before = 0;  // the last one before the failing one
        bool by_failing = false;
        for (int i = 1; i <= c.writes; ++i) {
          const ImageWrite& w = whole.writes[static_cast<size_t>(i - 1)];
          if (static_cast<long long>(b) < w.offset ||
              static_cast<long long>(b) >= w.offset + w.size) {
            continue;
          }
          last = i;
          if (i < k) last_before = i;
          by_failing = by_failing || i == k;
        }
        if (by_failing || (last_before != 0 && last_before != last)) continue;
        const std::string& want = last_before != 0 ? done : start;
        EXPECT_TRUE(after.compare(b, kSector, want, b, kSector) == 0)
            << "sector " << b / kSector + 1;
      }
    }
    // A failed flush fails the run too, before its word of success, and
    // nothing is written after it.
    for (size_t k = 1; k <= whole.flushes.size(); ++k) {
      SCOPED_TRACE("flush " + std::to_string(k) + " fails");
      WriteFile(inst.Path("disk.img"), start);
      TracedRun failed = RunTraced(inst, c.args, static_cast<int>(k), {}, kFlushCalls);
      EXPECT_EQ(failed.result.code, kErrorCode) << failed.result.output;
      EXPECT_TRUE(Has(failed.result.err, "[36412 187]128: [bios 187]")) << failed.result.output;
      if (says_stored) {
        EXPECT_FALSE(Has(failed.result.out, "[56273")) << failed.result.output;
      }
      EXPECT_EQ(static_cast<int>(failed.writes.size()), whole.flushes[k - 1])
          << failed.result.output;
    }
  }
}

// An action that fails between two writes (here RESTORE, whose file gives
// a read error at its fifth sector) ends with the writes before the failure
// made, as DOS has made them; the disk layer held them back to make them in
// one call, and their own failure is reported too, never lost at the exit.
TEST(WriteFailureTest, WritesHeldBackWhenAnActionFailsAreMadeAndReported) {
  if (!Exists("/usr/bin/strace")) {
    SKIP_FOR_MISSING_TOOL("strace");
  }
  for (bool write_fails : {false, true}) {
    SCOPED_TRACE(write_fails ? "and their write fails" : "their write succeeds");
    Installation inst;
    const std::string start = PartitionedImage();
    WriteFile(inst.Path("disk.img"), start);
    WriteFile(inst.Path("t0.bin"), std::string(62 * kSector, 'k'));
    const std::vector<std::string> read_fails = {"-P", inst.Path("t0.bin"), "-e",
                                                 "inject=read:error=EIO:when=5"};
    TracedRun run = RunTraced(inst, {"/a=r", "/t=t0.bin", "/b"}, write_fails ? 1 : 0, read_fails);
    EXPECT_EQ(run.result.code, kErrorCode) << run.result.output;
    EXPECT_TRUE(Has(run.result.err, "t0.bin")) << run.result.output;  // the file's error
    EXPECT_EQ(Has(run.result.err, "[36412 187]128: [bios 187]"), write_fails) << run.result.output;
    ASSERT_EQ(run.writes.size(), 1u) << run.result.output;
    const std::string after = ReadFile(inst.Path("disk.img"));
    for (int s = 1; s * kSector <= static_cast<int>(start.size()); ++s) {
      bool restored = s >= 2 && s <= 5;
      if (restored && write_fails) continue;
      EXPECT_EQ(SectorOf(after, s), restored ? std::string(kSector, 'k') : SectorOf(start, s))
          << "sector " << s;
    }
  }
}

// GET and BACKUP into a file commit the file and then its directory entry
// (the rename); a failure of either flush ends the run with the file's
// error and ERRORCODE, never with 0: the name might not survive a cut.
TEST(WriteFailureTest, AFailedFlushOfTheTargetOrItsDirectoryFailsTheRun) {
  if (!Exists("/usr/bin/strace")) {
    SKIP_FOR_MISSING_TOOL("strace");
  }
  const std::vector<std::vector<std::string>> actions = {{"/a=g", "/t=o.bin", "/b"},
                                                         {"/a=b", "/t=o.bin", "/b"}};
  for (const std::vector<std::string>& action : actions) {
    for (int fail_at : {1, 2, 3}) {
      SCOPED_TRACE(action[0] + " with flush " + std::to_string(fail_at) + " failing");
      Installation inst;
      WriteFile(inst.Path("disk.img"), PartitionedImage());
      ASSERT_EQ(inst.Run({"/a=p", "/t=\"item\""}).code, 0);
      std::vector<std::string> a = {
          "-qq",
          "-f",
          "-E",
          AsanUnderStrace(),
          "-o",
          "/dev/null",
          "-e",
          "trace=fsync,fdatasync",
          "-e",
          "inject=fsync,fdatasync:error=EIO:when=" + std::to_string(fail_at),
          inst.Path("morvex"),
          "/e=" + std::to_string(kErrorCode)};
      a.insert(a.end(), action.begin(), action.end());
      RunResult r = RunProgram("/usr/bin/strace", a, inst.dir().path());
      if (fail_at <= 2) {  // the file, then its directory
        EXPECT_EQ(r.code, kErrorCode) << r.output;
        EXPECT_TRUE(Has(r.err, "o.bin")) << r.output;
      } else {
        EXPECT_EQ(r.code, 0) << r.output;
      }
    }
  }
}

}  // namespace
}  // namespace testkit
