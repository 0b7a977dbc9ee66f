// The program on a hostile but ordinary host: closed standard streams,
// targets that are the disk itself, devices, links swapped in meanwhile,
// full file systems, sources that are no plain files, long paths, foreign
// line ends, low limits. Each row sets up its condition in a scratch
// directory with a real image holding an item, runs the real program from
// a shell, and checks the exit code, the message numbers and that every
// file it names is byte for byte as it was before the run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testkit.h"
#include "track_fixture.h"  // PartitionedImage

namespace testkit {
namespace {

bool IsRoot() { return geteuid() == 0; }

// What every script can use: $M the program, $NOBODY to run a command as
// the unprivileged user, wait_for TEXT FILE to wait until a file shows a
// text (a question on the console), and dos PATH to write a host path in
// the form a parameter value takes ("\" between directories).
const char kPrelude[] =
    "M=./morvex\n"
    "NOBODY='setpriv --reuid=65534 --regid=65534 --clear-groups'\n"
    "wait_for() { i=0; until grep -q \"$1\" \"$2\" 2>/dev/null; do\n"
    "  i=$((i+1)); [ $i -gt 400 ] && return 1; sleep 0.05; done; }\n"
    "dos() { printf '%s' \"$1\" | tr / '\\\\'; }\n"
    // Descriptors above 2 that the test runner passed on.
    "close_fds() { for fd in $(ls /proc/$$/fd); do [ $fd -gt 2 ] && eval \"exec $fd>&-\"; done; }\n"
    // A directory that the unprivileged user may write and others pass.
    "public() { mkdir -p pub && chmod 1777 pub; }\n";

struct HostileCase {
  const char* name;
  bool needs_root;
  std::string setup;   // shell, before the files are taken down
  std::string script;  // shell; its exit code is the row's
  int code;
  std::vector<std::string> messages;               // each somewhere in the output
  std::vector<std::string> unchanged;              // files byte for byte as after the setup
  std::function<void(const Installation&)> check;  // anything else
  // Limits on address space or descriptors, under which a sanitizer's own
  // run-time cannot start: the row runs in the plain build only.
  bool host_limits = false;
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.name; }

RunResult Shell(const Installation& inst, const std::string& script, int timeout_s = 60) {
  return RunProgram("/bin/bash", {"-c", std::string(kPrelude) + script}, inst.dir().path(), "",
                    timeout_s);
}

std::string ModeOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISREG(st.st_mode)) return "file " + std::to_string(st.st_mode & 0777);
  return "other";
}

// The files of the scratch directory other than those the row expects:
// no temporary file may stay behind.
std::vector<std::string> StrayTemporaryFiles(const Installation& inst) {
  RunResult r = Shell(inst, "find . -name '*.TMP'");
  return r.Lines();
}

// A scratch installation whose disk.img holds the item "old item",
// readable and runnable for the unprivileged user of some rows.
void PrepareScene(const Installation& inst) {
  WriteFile(inst.Path("disk.img"), PartitionedImage());
  ASSERT_EQ(inst.Run({"/a=p", "/t=\"old item\""}).code, 0);
  ASSERT_EQ(Shell(inst, "chmod 755 . morvex && chmod 644 *.NLS Morvex.INI disk.img").code, 0);
}

// A backup file of the letter y: what a RESTORE would find as "keys" on
// the disk if standard input were the image.
const std::string kYes = "printf 'y%.0s' $(seq 31744) > t0.bin\n";

TEST(HostileTest, EveryConditionLeavesWhatWasNotAskedFor) {
  const std::string item = "old item";
  const HostileCase cases[] = {
      // 1. Standard streams.
      {"standard output and error closed", false, "", "$M /a=s /v >&- 2>&-", 0, {}, {"disk.img"}},
      {"standard input closed: the question gets no key",
       false,
       kYes,
       "$M /a=r /t=t0.bin <&- > out.txt; rc=$?; cat out.txt; exit $rc",
       255,
       {"[5268]"},
       {"disk.img", "t0.bin"}},
      // 2. BACKUP and GET targets.
      {"BACKUP onto the mapped image",
       false,
       "",
       "$M /a=b /t=disk.img /b",
       255,
       {"[45779 5]disk.img"},
       {"disk.img"}},
      {"BACKUP onto the image in another case",
       false,
       "",
       "$M /a=b /t=DISK.IMG /b",
       255,
       {"[45779 5]DISK.IMG"},
       {"disk.img"}},
      {"BACKUP onto a link to the image",
       false,
       "ln -s disk.img lnk",
       "$M /a=b /t=lnk /b",
       255,
       {"[45779 5]lnk"},
       {"disk.img"}},
      {"GET onto the program",
       false,
       "",
       "$M /a=g /t=morvex /b",
       255,
       {"[45779 5]morvex"},
       {"disk.img", "morvex"}},
      {"BACKUP onto the profile and the language file",
       false,
       "",
       "$M /a=b /t=morvex.ini /b; a=$?; $M /a=g /t=MorvexTT.NLS /b; exit $((a + $?))",
       254,
       {"[45779 5]morvex.ini", "[45779 5]MorvexTT.NLS"},
       {"disk.img", "Morvex.INI", "MorvexTT.NLS"}},
      {"BACKUP into a loop device of another image",
       true,
       "cp disk.img other.img",
       "d=$(losetup -f --show other.img) || exit 99; trap 'losetup -d $d' EXIT\n"
       "$M /a=b \"/t=$(dos $d)\" /b",
       255,
       {"[45779 5]"},
       {"disk.img", "other.img"}},
      {"BACKUP into a FIFO without a reader",
       false,
       "mkfifo fifo",
       "$M /a=b /t=fifo /b",
       255,
       {"[45779 5]fifo"},
       {"disk.img"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("fifo")), "fifo"); }},
      {"BACKUP by another user through a link into root's file",
       true,
       "public; echo secret > secret; chmod 644 secret; $NOBODY ln -s ../secret pub/b.bin",
       "$NOBODY $M /a=b '/t=pub\\b.bin' /b",
       0,
       {},
       {"disk.img", "secret"},
       [&](const Installation& i) {
         EXPECT_EQ(ModeOf(i.Path("pub/b.bin")), "file 420");
         EXPECT_EQ(ReadFile(i.Path("pub/b.bin")).size(), 31744u);
       }},
      {"GET with a link swapped in by another user during the question",
       true,
       "public; echo secret > secret; chmod 644 secret; $NOBODY sh -c 'echo mine > pub/out.bin';"
       "mkfifo keys",
       "$M /a=g '/t=pub\\out.bin' < keys > out.txt 2>&1 & p=$!\n"
       "exec 3> keys\n"
       "wait_for 6008 out.txt || exit 98\n"
       "$NOBODY sh -c 'rm pub/out.bin && ln -s ../secret pub/out.bin' || exit 97\n"
       "echo y >&3; exec 3>&-; wait $p; rc=$?; cat out.txt; exit $rc",
       0,
       {"[6008]"},
       {"disk.img", "secret"},
       [&](const Installation& i) {
         EXPECT_EQ(ModeOf(i.Path("pub/out.bin")), "file 420");
         EXPECT_EQ(ReadFile(i.Path("pub/out.bin")), item);
       }},
      {"GET through a dangling link",
       false,
       "ln -s made.bin dl",
       "$M /a=g /t=dl /b",
       0,
       {},
       {"disk.img"},
       [&](const Installation& i) {
         EXPECT_EQ(ModeOf(i.Path("made.bin")), "missing");
         EXPECT_EQ(ReadFile(i.Path("dl")), item);
       }},
      {"GET through a link to a read-only file",
       false,
       "echo keep > ro; chmod 440 ro; ln -s ro l2",
       "$M /a=g /t=l2 /b",
       0,
       {},
       {"disk.img", "ro"},
       [&](const Installation& i) {
         EXPECT_EQ(ModeOf(i.Path("ro")), "file 288");
         EXPECT_EQ(ReadFile(i.Path("l2")), item);
       }},
      {"GET onto a full file system keeps the old file",
       true,
       "head -c 20000 /dev/urandom > big.bin && $M /a=p /t=big.bin > /dev/null || exit 96\n"
       "mkdir full && mount -t tmpfs -o size=16k tmpfs full || exit 95\n"
       "echo old > full/old.bin; head -c 12288 /dev/zero > full/pad 2>/dev/null\n"
       "cp full/old.bin old.copy",
       "$M /a=g '/t=full\\old.bin' /b; rc=$?; cmp full/old.bin old.copy || rc=94\n"
       "[ -z \"$(ls full | grep -v '^old.bin$' | grep -v '^pad$')\" ] || rc=93\n"
       "umount full; exit $rc",
       255,
       {"[45779 39]"},
       {"disk.img"}},
      {"BACKUP onto a full file system keeps the old file",
       true,
       "mkdir full && mount -t tmpfs -o size=16k tmpfs full || exit 95\n"
       "echo old > full/t0.bin; cp full/t0.bin old.copy",
       "$M /a=b '/t=full\\t0.bin' /b; rc=$?; cmp full/t0.bin old.copy || rc=94\n"
       "[ $(ls full | wc -l) = 1 ] || rc=93; umount full; exit $rc",
       255,
       {"[45779 39]"},
       {"disk.img"}},
      // 3. PUT sources: every refusal keeps the old item.
      {"PUT from a directory",
       false,
       "mkdir somedir",
       "$M /a=p /t=somedir",
       255,
       {"[45779 5]somedir"},
       {"disk.img"}},
      {"PUT from a wildcard matching an empty file",
       false,
       ": > empty.txt",
       "$M /a=p '/t=e*.txt'",
       255,
       {"[45779 2]e*.txt"},
       {"disk.img"}},
      {"PUT from a pipe as standard input",
       false,
       "",
       "echo hi | $M /a=p '/t=\\dev\\stdin' && $M /a=g /t=got.bin /b",
       0,
       {},
       {},
       [](const Installation& i) { EXPECT_EQ(ReadFile(i.Path("got.bin")), "hi\n"); }},
      {"PUT from a FIFO with a writer",
       false,
       "mkfifo fifo",
       "(echo data > fifo &); $M /a=p /t=fifo && $M /a=g /t=got.bin /b",
       0,
       {},
       {},
       [](const Installation& i) { EXPECT_EQ(ReadFile(i.Path("got.bin")), "data\n"); }},
      {"PUT from an endless device",
       false,
       "",
       "$M /a=p '/t=\\dev\\zero'",
       255,
       {"\"\\dev\\zero\" [28474 30,674]"},
       {"disk.img"}},
      {"PUT from a file longer than its size",
       false,
       "",
       "$M /a=p '/t=\\proc\\self\\status'",
       255,
       {"[45779 30]"},
       {"disk.img"}},
      // 4. A joined path that would be cut names another disk.
      {"DISK80 path over 255 characters",
       false,
       // Joined with the profile's directory the path has 257 characters;
       // cut at 255 it would name victim.img.
       "cp disk.img victim.img; cp disk.img victim.img.x; d=$(pwd -P); n=$((257 - ${#d} - 1 - "
       "12)); p=\n"
       "while [ ${#p} -lt $((n - 1)) ]; do p=\"$p./\"; done; [ ${#p} -lt $n ] && p=\"$p/\"\n"
       "sed -i \"s|^DISK80=.*|DISK80=${p}victim.img.x\\r|\" Morvex.INI",
       "$M /a=p '/t=\"new\"'",
       255,
       {"[56290 DISK80]"},
       {"disk.img", "victim.img", "victim.img.x"}},
      {"DISK80 line over 255 characters",
       false,
       // The line has 257 characters; its first 255 would name victim.img.
       "cp disk.img victim.img; cp disk.img victim.img.x; d=$(pwd -P); n=$((248 - ${#d} - 11)); "
       "p=\n"
       "while [ ${#p} -lt $((n - 1)) ]; do p=\"$p./\"; done; [ ${#p} -lt $n ] && p=\"$p/\"\n"
       "sed -i \"s|^DISK80=.*|DISK80=$d/${p}victim.img.x\\r|\" Morvex.INI",
       "$M /a=p '/t=\"new\"'",
       255,
       {"[56290 DISK80]"},
       {"disk.img", "victim.img", "victim.img.x"}},
      // 5. Line ends.
      {"profile with LF line ends",
       false,
       "sed -i 's/\\r$//' Morvex.INI; printf 'SECTORS80=63\\n' >> Morvex.INI",
       "$M /a=s",
       0,
       {"63 [28794] [44185]"},
       {"disk.img", "Morvex.INI"}},
      {"LF profile keeps DISK80 and SECTORS80 after the menu",
       false,
       "printf 'DISK80=disk.img\\nSECTORS80=63\\n' > Morvex.INI",
       "echo 1 | $M /a=s",
       0,
       {"1) Test (Testland)"},
       {"disk.img"},
       [](const Installation& i) {
         std::string ini = ReadFile(i.Path("Morvex.INI"));
         EXPECT_EQ(ini.substr(0, 28), "DISK80=disk.img\nSECTORS80=63") << ini;
         EXPECT_NE(ini.find("\nLANGUAGEFILE="), std::string::npos) << ini;
         EXPECT_NE(ini.find("\nCOUNTRYFILE="), std::string::npos) << ini;
         EXPECT_EQ(ini.find('\r'), std::string::npos) << ini;
       }},
      // 6. Profiles and language files that are no files.
      {"profile that is a FIFO",
       false,
       "mv Morvex.INI ini; mkfifo Morvex.INI",
       "$M /a=s < /dev/null",
       255,
       {"enter number"},
       {"disk.img"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("Morvex.INI")), "fifo"); }},
      {"language file that is a device",
       false,
       "sed -i 's|^LANGUAGEFILE=.*|LANGUAGEFILE=/dev/zero\\r|' Morvex.INI",
       "$M /a=s < /dev/null",
       255,
       {"enter number"},
       {"disk.img", "Morvex.INI"}},
      // 7. A loop device and its file are one disk.
      {"loop device and its file share the lock",
       true,
       kYes,
       "d=$(losetup -f --show disk.img) || exit 99; trap 'losetup -d $d' EXIT\n"
       "printf 'DISK81=%s\\r\\n' $d >> Morvex.INI; mkfifo keys\n"
       "$M /d=x81 /a=r /t=t0.bin < keys > a.txt 2>&1 & a=$!; exec 3> keys\n"
       "wait_for 56261 a.txt || exit 98\n"
       "$M /a=p '/t=\"second\"' > b.txt & b=$!; sleep 1.5\n"
       "kill -0 $b 2>/dev/null || { echo 'not waiting'; exit 97; }\n"
       "echo n >&3; exec 3>&-; wait $a; wait $b; rc=$?; cat b.txt; exit $rc",
       0,
       {"6 [51286][56273 1]"},
       {},
       [](const Installation& i) {
         EXPECT_EQ(Shell(i, "$M /a=g /t=got.bin /b >/dev/null").code, 0);
         EXPECT_EQ(ReadFile(i.Path("got.bin")), "second");
       }},
      // 8. Memory: a command line of 1 MB under rising address-space
      // limits. Once the program runs (its banner shows), each run ends
      // with the out-of-memory message or its own result (the line is too
      // long), with ERRORCODE; the lowest limits stop the C library before
      // the program starts, out of its reach, and never with an escaped
      // exception.
      {"address-space limits low enough to fail",
       false,
       "",
       "A=$(head -c 100000 /dev/zero | tr '\\0' x); seen=0\n"
       "for v in $(seq 1600 100 8000); do\n"
       "  prlimit --as=$((v * 1024)) $M $A $A $A $A $A $A $A $A $A $A > o.txt 2>&1; rc=$?\n"
       "  grep -q 'bad_alloc\\|terminate' o.txt && { cat o.txt; exit 90; }\n"
       "  grep -q 'Morvex v' o.txt && [ $rc != 255 ] && { cat o.txt; exit 91; }\n"
       "  grep -q '\\[37080\\]: \\[10462\\]' o.txt && seen=$((seen + 1))\n"
       "done; echo \"out of memory $seen times\"; [ $seen -gt 0 ]",
       0,
       {"out of memory "},
       {"disk.img"},
       nullptr,
       true},
      // 9. Lost output.
      {"SHOW and the help to a full device",
       false,
       "",
       "$M /a=s > /dev/full; a=$?; $M > /dev/full; exit $((a + $?))",
       254,
       {},
       {"disk.img"}},
      {"SHOW into a full file system",
       true,
       "mkdir full && mount -t tmpfs -o size=4k tmpfs full && head -c 4096 /dev/zero > full/pad",
       "$M /a=s > full/out.txt; rc=$?; umount full; exit $rc",
       255,
       {},
       {"disk.img"}},
      {"GET of the exit code into a closed pipe",
       false,
       "",
       // A pipe whose reader is gone before the program writes, with
       // SIGPIPE at its default (the test process ignores it).
       "perl -e '$SIG{PIPE} = \"DEFAULT\"; pipe(R, W); close R; open STDOUT, \">&W\";"
       " exec @ARGV' $M /a=g /t=errorlevel",
       'o',
       {},
       {"disk.img"}},  // the first byte of "old item"
      {"BACKUP and GET under a file-size limit keep the old files",
       false,
       "echo old > t0.bin; echo old > out.bin",
       "(ulimit -f 8; $M /a=b /t=t0.bin /b); a=$?; (ulimit -f 0; $M /a=g /t=out.bin /b); "
       "exit $((a + $?))",
       254,
       {"[45779 39]t0.bin", "[45779 39]out.bin"},
       {"disk.img", "t0.bin", "out.bin"}},
      // 10. Texts that say what happened.
      {"three descriptors only",
       false,
       "",
       "close_fds; ulimit -n 3; $M /a=s",
       255,
       {"error: too many open files: "},
       {"disk.img"},
       nullptr,
       true},
      {"four descriptors: the backup file cannot be opened",
       false,
       "",
       "close_fds; ulimit -n 4; $M /a=b /t=t0.bin /b",
       255,
       {"[45779 4]t0.bin: [file 4]"},
       {"disk.img"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); },
       true},
      {"an empty image is a missing drive",
       false,
       ": > disk.img",
       "$M /a=s; a=$?; $M /a=b /t=t0.bin /b; exit $((a + $?))",
       254,
       {"[bios 170]"},
       {"disk.img"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c);
    if (c.host_limits && kSanitized) {
      printf("[ plain    ] %s: in the build without sanitizer only\n", c.name);
      continue;
    }
    if (c.needs_root && !IsRoot()) {
      ADD_FAILURE() << "needs root: run the tests as root";
      continue;
    }
    Installation i;  // a new scratch directory with the item for each row
    PrepareScene(i);
    if (HasFatalFailure()) return;
    RunResult prepared = Shell(i, c.setup);
    ASSERT_EQ(prepared.code, 0) << prepared.output;
    std::map<std::string, std::string> before;
    for (const std::string& f : c.unchanged) before[f] = ReadFile(i.Path(f));
    RunResult r = Shell(i, c.script);
    EXPECT_EQ(r.code, c.code) << r.output;
    for (const std::string& m : c.messages) {
      EXPECT_NE(r.output.find(m), std::string::npos) << m << "\n" << r.output;
    }
    for (const std::string& f : c.unchanged) EXPECT_EQ(ReadFile(i.Path(f)), before[f]) << f;
    EXPECT_EQ(StrayTemporaryFiles(i), std::vector<std::string>{}) << r.output;
    if (c.check) c.check(i);
  }
}

}  // namespace
}  // namespace testkit
