// What the commits cost: the real program on an image makes one flush a
// phase of each writing action and no other, seen through strace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testkit.h"
#include "track_fixture.h"

namespace testkit {
namespace {

// What one run of the real program asked of the system, as strace saw it.
struct SystemCalls {
  int flushes = 0;      // fsync, fdatasync, sync... and writes to a file opened O_SYNC or O_DSYNC
  int disk_writes = 0;  // write calls to the image
  int disk_reads = 0;   // read calls on the image
  std::string trace;
  int code = -1;
  std::string output;
};

SystemCalls Traced(const Installation& inst, const std::vector<std::string>& args) {
  const std::string log = inst.Path("strace.log");
  // LeakSanitizer cannot run under ptrace; a sanitizer build leaves it out.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                        (asan != nullptr && *asan != '\0' ? ":" : "") + "detect_leaks=0";
  std::vector<std::string> a = {
      "-qq",
      "-E",
      options,
      "-o",
      log,
      "-e",
      "trace=%file,%desc,sync,syncfs,fsync,fdatasync,sync_file_range,msync",
      inst.Path("morvex")};
  a.insert(a.end(), args.begin(), args.end());
  RunResult r = RunProgram("/usr/bin/strace", a, inst.dir().path());
  SystemCalls calls;
  calls.trace = ReadFile(log);
  calls.code = r.code;
  calls.output = r.output;
  std::set<long> image_fds, sync_fds;
  std::istringstream lines(calls.trace);
  std::string line;
  auto fd_arg = [](const std::string& l) { return std::atol(l.c_str() + l.find('(') + 1); };
  auto result = [](const std::string& l) {
    size_t eq = l.rfind(" = ");
    return eq == std::string::npos ? -1L : std::atol(l.c_str() + eq + 3);
  };
  while (std::getline(lines, line)) {
    std::string name = line.substr(0, line.find('('));
    if (name == "openat" || name == "open") {
      long fd = result(line);
      if (fd < 0) continue;
      if (line.find("disk.img\"") != std::string::npos) image_fds.insert(fd);
      if (line.find("O_SYNC") != std::string::npos || line.find("O_DSYNC") != std::string::npos) {
        sync_fds.insert(fd);
      }
    } else if (name == "close") {
      image_fds.erase(fd_arg(line));
      sync_fds.erase(fd_arg(line));
    } else if (name.rfind("sync", 0) == 0 || name == "fsync" || name == "fdatasync" ||
               name == "msync") {
      ++calls.flushes;
    } else if (name.rfind("read", 0) == 0 || name.rfind("pread", 0) == 0) {
      calls.disk_reads += image_fds.count(fd_arg(line)) != 0;
    } else if (name.rfind("write", 0) == 0 || name.rfind("pwrite", 0) == 0) {
      long fd = fd_arg(line);
      calls.disk_writes += image_fds.count(fd) != 0;
      calls.flushes += sync_fds.count(fd) != 0;
    }
  }
  return calls;
}

struct FlushCase {
  const char* name;
  std::vector<std::string> before;  // a run that sets the track up
  std::vector<std::string> args;
  int code;
  int flushes;
  int disk_writes;
};

// Every writing action makes one flush a phase and no write of its own is
// durable by itself; the sectors of a phase that lie side by side reach the
// image in one write call, and track 0 is read in one call, with LBA 64;
// reading actions flush nothing.
TEST(FlushCountTest, OneFlushAPhase) {
  if (!Exists("/usr/bin/strace")) {
    SKIP_FOR_MISSING_TOOL("strace");
  }
  const std::string room(62 * 495 - 16, 'r');
  // Beside an item of one sector, 61 sectors hold 30,179 bytes.
  const std::string beside(61 * 495 - 16, 'b'), over(61 * 495 - 15, 'o');
  // A PUT whose new item fits beside the old one writes it, flushes, and
  // erases the old one with no flush of its own; one that does not fit
  // erases first, with a flush after the erase and after the item. Before
  // the item it found is overwritten, a run flushes what an earlier one may
  // have left in the cache (that open erase): PUT that does not fit beside,
  // DELETE and RESTORE begin with a flush where the track holds an item.
  const FlushCase cases[] = {
      {"PUT onto an empty track", {}, {"/a=p", "/t=\"B\""}, 0, 1, 1},
      {"PUT of 1 sector beside 1", {"/a=p", "/t=\"A\""}, {"/a=p", "/t=\"B\""}, 0, 1, 2},
      {"PUT of 61 sectors beside 1", {"/a=p", "/t=\"A\""}, {"/a=p", "/t=beside.bin"}, 0, 1, 2},
      {"PUT of 62 sectors over 1", {"/a=p", "/t=\"A\""}, {"/a=p", "/t=over.bin"}, 0, 3, 2},
      {"PUT of 62 sectors over 62", {"/a=p", "/t=room.bin"}, {"/a=p", "/t=room.bin"}, 0, 3, 2},
      {"GET", {"/a=p", "/t=\"B\""}, {"/a=g", "/t=errorlevel"}, 'B', 0, 0},
      {"SHOW", {"/a=p", "/t=\"B\""}, {"/a=s"}, 0, 0, 0},
      // The backup file and then its directory, once it has the file's name.
      {"BACKUP", {"/a=p", "/t=\"B\""}, {"/a=b", "/t=back.bin", "/b"}, 0, 2, 0},
      {"DELETE", {"/a=p", "/t=room.bin"}, {"/a=d"}, 0, 2, 1},
      {"DELETE with RANGE", {"/a=p", "/t=\"B\""}, {"/a=d", "/r=5-7"}, 0, 2, 1},
      {"DELETE with RANGE out of order", {}, {"/a=d", "/r=9,5,6,2"}, 0, 1, 3},
      {"DELETE of nothing", {}, {"/a=d"}, 0, 0, 0},
      {"RESTORE", {"/a=b", "/t=back.bin", "/b"}, {"/a=r", "/t=back.bin", "/b"}, 0, 1, 1},
      {"RESTORE over an item", {"/a=p", "/t=\"B\""}, {"/a=r", "/t=t0.bin", "/b"}, 0, 2, 1},
  };
  for (const FlushCase& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    WriteFile(inst.Path("disk.img"), PartitionedImage());
    WriteFile(inst.Path("room.bin"), room);
    WriteFile(inst.Path("beside.bin"), beside);
    WriteFile(inst.Path("over.bin"), over);
    WriteFile(inst.Path("t0.bin"), std::string(62 * 512, '\0'));  // a blank track
    if (!c.before.empty()) {
      ASSERT_EQ(inst.Run(c.before).code, 0);
    }
    SystemCalls calls = Traced(inst, c.args);
    EXPECT_EQ(calls.code, c.code) << calls.output;
    EXPECT_EQ(calls.flushes, c.flushes) << calls.trace;
    EXPECT_EQ(calls.disk_writes, c.disk_writes) << calls.trace;
    // The boot record for the geometry, then in one call the rest of track
    // 0 and the sectors up to LBA 64 (where an ISO 9660 or UDF volume would
    // begin): each sector is read once.
    EXPECT_LE(calls.disk_reads, 2) << calls.trace;
    printf("[ flushes  ] %s: %d flushes, %d writes to the image, %d reads\n", c.name, calls.flushes,
           calls.disk_writes, calls.disk_reads);
  }
}

// A served image reaches stable storage at the run's commits only (and
// where qemu-nbd closes an image written since the last one), never at
// each write: the syncs of the whole run, the server's included.
TEST(FlushCountTest, AServedImageSyncsAtTheCommitsOnly) {
  if (!Exists("/usr/bin/strace")) SKIP_FOR_MISSING_TOOL("strace");
  if (!Exists("/usr/bin/qemu-img") || !Exists("/usr/bin/qemu-nbd")) {
    SKIP_FOR_MISSING_TOOL("qemu-img, qemu-nbd (qemu-utils)");
  }
  const std::string over(61 * 495 - 15, 'o');
  const struct {
    const char* name;
    std::vector<std::string> args;
    int syncs;
  } cases[] = {
      {"GET", {"/a=g", "/t=errorlevel"}, 0},
      // The commit; the erase of the old item behind it reaches the disk
      // when the server closes the image.
      {"PUT beside", {"/a=p", "/t=\"B\""}, 2},
      // The erase and the item, each committed; nothing written after.
      {"PUT over", {"/a=p", "/t=over.bin"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    WriteFile(inst.Path("disk.img"), PartitionedImage());
    WriteFile(inst.Path("over.bin"), over);
    ASSERT_EQ(inst.Run({"/a=p", "/t=\"A\""}).code, 0);
    RunResult made =
        RunProgram("/usr/bin/qemu-img", {"convert", "-O", "qcow2", "disk.img", "disk.qcow2"},
                   inst.dir().path());
    ASSERT_EQ(made.code, 0) << made.output;
    inst.AddProfileLine("DISK81=disk.qcow2");
    const std::string log = inst.Path("strace.log");
    std::vector<std::string> a = {"-f",
                                  "-qq",
                                  "-E",
                                  "ASAN_OPTIONS=detect_leaks=0",
                                  "-o",
                                  log,
                                  "-e",
                                  "trace=fsync,fdatasync,sync,syncfs,sync_file_range",
                                  inst.Path("morvex"),
                                  "/d=x81"};
    a.insert(a.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram("/usr/bin/strace", a, inst.dir().path());
    EXPECT_EQ(r.code, c.args[0] == "/a=g" ? 'A' : 0) << r.output;
    int syncs = 0;
    for (const std::string& line : LinesOf(ReadFile(log))) {
      syncs += line.find("sync") != std::string::npos && line.find(" = 0") != std::string::npos;
    }
    EXPECT_EQ(syncs, c.syncs) << ReadFile(log);
  }
}

}  // namespace
}  // namespace testkit
