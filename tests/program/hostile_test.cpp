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

// What ModeOf says of a file newly made under the umask the tests run with.
std::string NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return "file " + std::to_string(0666 & ~mask);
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

// Runs each row in a scene of its own and checks what it promises.
void RunRows(const HostileCase* cases, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const HostileCase& c = cases[k];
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
    if (::testing::Test::HasFatalFailure()) return;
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
         EXPECT_EQ(ModeOf(i.Path("pub/b.bin")), NewFileMode());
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
         EXPECT_EQ(ModeOf(i.Path("pub/out.bin")), NewFileMode());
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
      {"PUT from a FIFO whose writer comes only once the program has opened it",
       false,
       "mkfifo fifo",
       // The writer's open returns exactly when the program has opened its
       // end; whether the program reads before the data come or after must
       // not matter: it waits, as cat waits.
       "$M /a=p /t=fifo > out.txt & p=$!; exec 3> fifo; echo data >&3; exec 3>&-\n"
       "wait $p; rc=$?; cat out.txt; [ $rc = 0 ] && $M /a=g /t=got.bin /b",
       0,
       {"5 [51286][56273 1]"},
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
      // 7. Profiles, language and country files that others control: left
      // out with a warning that names them, the next profile of the stack
      // read instead (here the program's, mapping disk.img). w is the
      // directory root works in, victim.img the disk its profile would map.
      {"a profile of another user in the directory root works in",
       true,
       "cp disk.img victim.img; mkdir w; printf 'DISK80=../victim.img\\r\\n' > w/Morvex.INI\n"
       "chown 12345 w/Morvex.INI",
       "cd w && ../morvex /a=p '/t=\"new\"' && ../morvex /a=g '/t=..\\got.bin' /b",
       0,
       {"[7110][56370 ", "/w/Morvex.INI user 12345]\n"},
       {"victim.img", "w/Morvex.INI"},
       [](const Installation& i) { EXPECT_EQ(ReadFile(i.Path("got.bin")), "new"); }},
      {"root's own profile in another user's directory",
       true,
       "cp disk.img victim.img; mkdir w; printf 'DISK80=../victim.img\\r\\n' > w/Morvex.INI\n"
       "chown 12345 w",
       "cd w && ../morvex /a=p '/t=\"new\"'",
       0,
       {"[7110][56372 ", "/w/Morvex.INI user 12345]\n"},
       {"victim.img", "w/Morvex.INI"}},
      {"a profile that others may write",
       false,
       "cp disk.img victim.img; mkdir w; printf 'DISK80=../victim.img\\r\\n' > w/Morvex.INI\n"
       "chmod 666 w/Morvex.INI",
       "cd w && ../morvex /a=p '/t=\"new\"'",
       0,
       {"[7110][56371 ", "/w/Morvex.INI everybody]\n", "[7110][56373 o-w ", "/w/Morvex.INI]\n"},
       {"victim.img", "w/Morvex.INI"}},
      {"a profile in a sticky directory open to all",
       false,
       "cp disk.img victim.img; public; printf 'DISK80=../victim.img\\r\\n' > pub/Morvex.INI",
       "cd pub && ../morvex /a=p '/t=\"new\"'",
       0,
       {"[7110][56372 ", "/pub/Morvex.INI everybody]\n", "[7110][56373 o-w ", "/pub]\n"},
       {"victim.img", "pub/Morvex.INI"}},
      {"a profile linked to a file in a directory open to all",
       false,
       "cp disk.img victim.img; public; printf 'DISK80=../victim.img\\r\\n' > pub/p.ini\n"
       "mkdir w; ln -s ../pub/p.ini w/Morvex.INI",
       "cd w && ../morvex /a=p '/t=\"new\"'",
       0,
       {"[7110][56372 ", "/w/Morvex.INI everybody]\n", "[7110][56373 o-w ", "/w/../pub]\n"},
       {"victim.img", "pub/p.ini"}},
      {"sudo in one's own directory reads one's own profile",
       true,
       "mkdir w; cp disk.img w/victim.img; printf 'DISK80=victim.img\\r\\n' > w/Morvex.INI\n"
       "chown -R 12345 w",
       "cd w && SUDO_UID=12345 ../morvex /a=p '/t=\"new\"' > out.txt; rc=$?; cat out.txt\n"
       "grep -q '5637' out.txt && exit 9\n"
       "[ $rc = 0 ] && SUDO_UID=12345 ../morvex /a=g '/t=got.bin' /b",
       0,
       {},
       {"disk.img", "w/Morvex.INI"},
       [](const Installation& i) { EXPECT_EQ(ReadFile(i.Path("w/got.bin")), "new"); }},
      {"a language file of another user that a profile names",
       true,
       "mkdir w; sed 's/^51286=.*/51286=EVIL/' MorvexTT.NLS > w/Evil.NLS; chown 12345 w/Evil.NLS\n"
       "printf 'LanguageFile=Evil.NLS\\r\\n' > w/Morvex.INI",
       "cd w && ../morvex /a=s > out.txt; rc=$?; cat out.txt; grep -q EVIL out.txt && exit 9\n"
       "exit $rc",
       0,
       {"[7110][56370 Evil.NLS user 12345]\n", "8 [51286][2140]"},
       {"disk.img", "w/Morvex.INI", "w/Evil.NLS"}},
      {"another user's language file in the current directory under a bare name",
       true,
       "mkdir w; sed 's/^51286=.*/51286=EVIL/' MorvexTT.NLS > w/MorvexTT.NLS\n"
       "chown 12345 w/MorvexTT.NLS; printf 'LanguageFile=MorvexTT.NLS\\r\\n' > w/Morvex.INI",
       // Looked for beside the program instead, as a missing one is.
       "cd w && ../morvex /a=s > out.txt; rc=$?; cat out.txt; grep -q EVIL out.txt && exit 9\n"
       "../morvex -V | grep -qx \"\\[56323 $(cd .. && pwd -P)/MorvexTT.NLS]\" || exit 8; exit $rc",
       0,
       {"[7110][56370 MorvexTT.NLS user 12345]\n", "8 [51286][2140]"},
       {"disk.img", "w/Morvex.INI", "w/MorvexTT.NLS"}},
      // 8. Runs killed once the new file's bytes are written (at the
      // temporary file's mode, just before its commit): no temporary file
      // stays behind, the old file is as it was.
      {"BACKUP and GET killed before their file is complete",
       false,
       "echo old > t0.bin; echo old > out.bin",
       "k='strace -f -o /dev/null -e trace=fchmod -e inject=fchmod:signal=KILL'\n"
       "$k $M /a=b /t=t0.bin /b; a=$?; $k $M /a=g /t=out.bin /b; echo \"killed $a $?\"",
       0,
       {"killed 137 137"},
       {"disk.img", "t0.bin", "out.bin"}},
      // 9. A loop device and its file are one disk.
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
      // 10. Memory: a command line of 1 MB under rising address-space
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
      // 11. Lost output.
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
      // 12. Texts that say what happened.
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
  RunRows(cases, sizeof cases / sizeof cases[0]);
}

// Every action that reads or writes the disk, each of which must be
// refused (255) for the row to end with 0.
const std::string kEveryActionRefused =
    "rc=0; for a in \"/a=p /t=\\\"new\\\"\" /a=s \"/a=b /t=t0.bin /b\" \"/a=d /r=2 /b\"; do\n"
    "  $M $D $a; [ $? = 255 ] || { echo \"$a: not refused\"; rc=1; }; done; exit $rc";

// A VMDK descriptor that names the file $1 as its flat extent.
const std::string kDescriptor =
    "descriptor() { printf '# Disk DescriptorFile\\nversion=1\\nCID=fffffffe\\n"
    "parentCID=ffffffff\\ncreateType=\"monolithicFlat\"\\nRW 4096 FLAT \"%s\" 0\\n' \"$1\"; }\n";

// Images whose bytes, or the files they name, were put there by others.
TEST(HostileTest, NothingInAnImageChoosesWhatIsOpened) {
  const HostileCase cases[] = {
      {"a guest's VMDK descriptor in its raw disk names a host file",
       true,
       kDescriptor + "head -c 65536 /dev/urandom > host.bin\n"
                     "descriptor \"$PWD/host.bin\" | dd of=disk.img conv=notrunc status=none",
       kEveryActionRefused,
       0,
       {"[56351 FORMAT80]"},
       {"disk.img", "host.bin"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
      {"a guest's qcow2 header in its raw disk names a root-only backing file",
       true,
       "head -c 65536 /dev/urandom > secret; chmod 600 secret\n"
       "qemu-img create -q -f qcow2 -b \"$PWD/secret\" -F raw hdr 1M &&"
       " dd if=hdr of=disk.img bs=512 count=8 conv=notrunc status=none",
       kEveryActionRefused,
       0,
       {"[56351 FORMAT80]"},
       {"disk.img", "secret"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
      {"a guest's qcow2 header in its raw disk names an external data file",
       true,
       "qemu-img create -q -f qcow2 -o data_file=\"$PWD/victim.bin\" hdr 1M &&"
       " head -c 1048576 /dev/urandom > victim.bin &&"
       " dd if=hdr of=disk.img bs=512 count=8 conv=notrunc status=none",
       kEveryActionRefused,
       0,
       {"[56351 FORMAT80]"},
       {"disk.img", "victim.bin"}},
      {"FORMAT80 from another profile than DISK80 is not taken",
       true,
       kDescriptor + "head -c 65536 /dev/urandom > host.bin\n"
                     "descriptor \"$PWD/host.bin\" | dd of=disk.img conv=notrunc status=none\n"
                     "mkdir -p cfg/morvex && printf 'FORMAT80=vmdk\\r\\n' > cfg/morvex/Morvex.INI",
       "XDG_CONFIG_HOME=$PWD/cfg $M /a=p '/t=\"new\"'",
       255,
       {"[56351 FORMAT80]"},
       {"disk.img", "host.bin"}},
      {"FORMAT80 that names no format",
       false,
       "printf 'FORMAT80=qcow3\\r\\n' >> Morvex.INI",
       "$M /a=p '/t=\"new\"'",
       255,
       {"[56350 FORMAT80]"},
       {"disk.img"}},
      {"an image named as qcow2 reads through a device, a json: name, a protocol, a link",
       true,
       kDescriptor + "head -c 1048576 /dev/urandom > other.img; ln -s /dev/null null.raw\n"
                     "printf 'DISK81=evil.qcow2\\r\\nDISK82=evil.vmdk\\r\\n' >> Morvex.INI",
       kDescriptor +
           "d=$(losetup -f --show other.img) || exit 99; trap 'losetup -d $d' EXIT\n"
           "rc=0; for b in $d "
           "\"json:{\\\"driver\\\":\\\"file\\\",\\\"filename\\\":\\\"$PWD/other.img\\\"}\""
           " nbd:unix:/tmp/none.sock null.raw; do\n"
           "  rm -f evil.qcow2; qemu-img create -q -u -f qcow2 -b \"$b\" -F raw evil.qcow2 8M || "
           "exit "
           "98\n"
           "  cp evil.qcow2 evil.copy; D=/d=x81; (" +
           kEveryActionRefused +
           ") || rc=1\n"
           "  cmp -s evil.qcow2 evil.copy || rc=2\n"
           "done\n"
           "descriptor $d > evil.vmdk; D=/d=x82; (" +
           kEveryActionRefused +
           ") || rc=3\n"
           "exit $rc",
       0,
       {"[36412 170]129: [bios 170]; [56352]", "[36412 170]130: [bios 170]; [56352]"},
       {"other.img"}},
      {"a VMware 3 sparse image whose descriptor names an NBD server as its parent",
       false,
       R"sh(le() { printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) \
  $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"; }
{ printf COWD; for v in 1 3 8192 16 40 1 64 8 16 63; do le $v; done; } > cowd.vmdk
printf 'CID=1\nparentCID=ffffffff\nparentFileNameHint="nbd+unix:///?socket=%s/x.sock"\n' \
  "$PWD" | dd of=cowd.vmdk bs=512 seek=1 conv=notrunc status=none
truncate -s 32768 cowd.vmdk && printf 'DISK81=cowd.vmdk\r\n' >> Morvex.INI)sh",
       // The server is never asked to connect anywhere (a sanitizer's leak
       // check cannot run under strace).
       "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
       "strace -f -qq -e trace=connect -o trace.txt $M /d=x81 /a=s; rc=$?\n"
       "grep x.sock trace.txt && exit 1; exit $rc",
       255,
       {"[36412 170]129: [bios 170]; [56352]"},
       {"cowd.vmdk"}},
      {"another user's images name root's files: a backing file only root may read, an "
       "extent, a data file",
       true,
       kDescriptor +
           "head -c 65536 /dev/urandom > secret; chmod 600 secret\n"
           "head -c 1048576 /dev/urandom > extent.bin\n"
           "mkdir u && qemu-img create -q -u -f qcow2 -b \"$PWD/secret\" -F raw u/top.qcow2 1M &&"
           " qemu-img create -q -f qcow2 -o data_file=\"$PWD/data.bin\",data_file_raw=on"
           " u/dv.qcow2 1M || exit 99\n"
           "descriptor \"$PWD/extent.bin\" > u/evil.vmdk; chown -R 12345:12345 u; chmod -R go-w u\n"
           "printf 'DISK81=u/top.qcow2\\r\\nDISK82=u/evil.vmdk\\r\\nDISK83=u/dv.qcow2\\r\\n'"
           " >> Morvex.INI",
       "rc=0; for D in /d=x81 /d=x82 /d=x83; do (" + kEveryActionRefused +
           ") || rc=1; done\n"
           "exit $rc",
       0,
       {"[36412 170]129: [bios 170]; [56352]", "[36412 170]130: [bios 170]; [56352]",
        "[36412 170]131: [bios 170]; [56352]"},
       {"secret", "extent.bin", "data.bin", "u/top.qcow2", "u/evil.vmdk", "u/dv.qcow2"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
      {"another user's overlay over a base everybody may read still serves",
       true,
       "qemu-img convert -O qcow2 disk.img base.qcow2 && chmod 644 base.qcow2 && mkdir u &&"
       " qemu-img create -q -f qcow2 -b ../base.qcow2 -F qcow2 u/top.qcow2 || exit 99\n"
       "chown -R 12345:12345 u; chmod -R go-w u; printf 'DISK81=u/top.qcow2\\r\\n' >> Morvex.INI",
       "$M /d=x81 /a=s && $M /d=x81 /a=p '/t=\"new\"'",
       0,
       {"base.qcow2]"},
       {"base.qcow2"}},
      {"a served image with standard error in a file and standard input closed",
       false,
       "qemu-img convert -O qcow2 disk.img vm.qcow2 && printf 'DISK81=vm.qcow2\\r\\n' >> "
       "Morvex.INI",
       "$M /d=x81 /a=g /t=got.bin /b 2> err.txt <&-",
       0,
       {},
       {"disk.img", "vm.qcow2"},
       [](const Installation& i) { EXPECT_EQ(ReadFile(i.Path("got.bin")), "old item"); }},
      {"root keeps off an image its owner made read-only",
       true,
       "chmod 444 disk.img; qemu-img convert -O qcow2 disk.img ro.qcow2 && chmod 444 ro.qcow2\n"
       "printf 'DISK81=ro.qcow2\\r\\n' >> Morvex.INI",
       "$M /a=s > /dev/null && $M /d=x81 /a=s > /dev/null || exit 1\n"
       "$M /a=p '/t=\"new\"'; a=$?; $M /d=x81 /a=d /r=2 /b; exit $((a + $?))",
       254,
       {"[36412 3]128: [bios 3]", "[36412 3]129: [bios 3]"},
       {"disk.img", "ro.qcow2"}},
  };
  RunRows(cases, sizeof cases / sizeof cases[0]);
}

// A directory only root may read with a secret in it, and $J, a json: node
// that reads it through qemu's view of a directory as a FAT disk.
const std::string kSecretDirectory =
    "mkdir secretdir && head -c 4096 /dev/urandom > secretdir/secret &&"
    " chmod 700 secretdir && chmod 600 secretdir/secret\n"
    "J=\"json:{\\\"driver\\\":\\\"raw\\\",\\\"file\\\":{\\\"driver\\\":\\\"vvfat\\\","
    "\\\"dir\\\":\\\"$PWD/secretdir\\\"}}\"\n";

// le N: N as four bytes, least significant first.
const std::string kLittleEndian =
    "le() { printf \"$(printf '\\\\%03o\\\\%03o\\\\%03o\\\\%03o' $(($1 & 255)) $(($1 >> 8 & 255))"
    " $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))\"; }\n";

// In u, morvex-u2's directory: top.vmdk, a descriptor naming her mbr.bin
// and inner.vmdk, a sparse header without a capacity whose own descriptor
// (qemu reads it, Morvex does not) names a character device.
const std::string kNestedDescriptor =
    kLittleEndian +
    "mkdir u && head -c 32256 disk.img > u/mbr.bin\n"
    "{ printf KDMV; for v in 1 3 0 0 128 0 1 0 20 0 512 0 0 0 0 0 0; do le $v; done;"
    " printf '\\0\\n \\r\\n'; } > u/inner.vmdk\n"
    "printf '# Disk DescriptorFile\\nversion=1\\nCID=fffffffe\\nparentCID=ffffffff\\n"
    "createType=\"monolithicFlat\"\\nRW 8 FLAT \"/dev/zero\" 0\\n' |"
    " dd of=u/inner.vmdk bs=512 seek=1 conv=notrunc status=none\n"
    "printf '# Disk DescriptorFile\\nversion=1\\nCID=fffffffe\\nparentCID=ffffffff\\n"
    "createType=\"monolithicFlat\"\\nRW 63 FLAT \"mbr.bin\" 0\\nRW 8 SPARSE "
    "\"inner.vmdk\"\\n' > u/top.vmdk\n";

// A stand-in for qemu-nbd on PATH that runs $1 (shell) first, then the real
// one: what a user's racer does between Morvex's read of a header and the
// server's open of the same file.
const std::string kBeforeTheServer =
    "before_server() { mkdir -p bin; { printf '#!/bin/sh\\n%s\\n' \"$1\";"
    " printf 'exec %s \"$@\"\\n' \"$(command -v qemu-nbd)\"; } > bin/qemu-nbd;"
    " chmod 755 bin/qemu-nbd; }\n";

// Root on the images of a real second user, morvex-u2, who owns the
// directory u with her image that root's profile maps: what her headers
// name, or what they come to name after Morvex read them, opens nothing
// beyond the list of files Morvex gave the server.
TEST(HostileTest, AnotherUsersImageOpensNothingBeyondTheList) {
  const HostileCase cases[] = {
      {"a NUL inside the length of a backing name, over a layer qemu would probe and a QED "
       "image whose backing is a json: node",
       true,
       kSecretDirectory +
           "mkdir u && qemu-img create -q -f qed -u -b \"$J\" -F raw u/leaf.img 8M &&"
           " qemu-img create -q -f qcow2 -u -b leaf.img -F qed u/mid.qcow2 8M &&"
           " qemu-img convert -O qcow2 disk.img u/top.qcow2 &&"
           " qemu-img rebase -u -b mid.qcow2 -F qcow2 u/top.qcow2 || exit 99\n"
           // mid.qcow2 loses its backing format (an extension of a type
           // qemu does not know); top.qcow2's name gets a NUL more.
           "at=$(LC_ALL=C grep -obUaP '\\xe2\\x79\\x2a\\xca' u/mid.qcow2 | cut -d: -f1)\n"
           "[ -n \"$at\" ] || exit 98\n"
           "printf '\\022\\064\\126\\170' | dd of=u/mid.qcow2 bs=1 seek=$at conv=notrunc"
           " status=none\n"
           "printf '\\0\\0\\0\\012' | dd of=u/top.qcow2 bs=1 seek=16 conv=notrunc status=none\n"
           "chown -R morvex-u2: u; printf 'DISK81=u/top.qcow2\\r\\n' >> Morvex.INI",
       "D=/d=x81; " + kEveryActionRefused,
       0,
       {"[36412 170]129: [bios 170]; [56352]"},
       {"secretdir/secret", "u/top.qcow2", "u/mid.qcow2", "u/leaf.img"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
      {"a qcow2 header that names nothing when Morvex reads it and a json: node when the "
       "server opens it",
       true,
       kSecretDirectory + kBeforeTheServer +
           "mkdir u && qemu-img convert -O qcow2 disk.img u/top.qcow2 && cp u/top.qcow2 alt.qcow2"
           " && qemu-img rebase -u -b \"$J\" -F raw alt.qcow2 || exit 99\n"
           "before_server \"dd if=$PWD/alt.qcow2 of=$PWD/u/top.qcow2 bs=65536 count=1"
           " conv=notrunc status=none\"\n"
           "chown -R morvex-u2: u; printf 'DISK81=u/top.qcow2\\r\\n' >> Morvex.INI",
       // Every file that the server opens: the image, never the directory.
       "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 PATH=$PWD/bin:$PATH "
       "strace -f -qq -e trace=open,openat -o trace.txt $M /d=x81 /a=b /t=t0.bin /b; rc=$?\n"
       "qemu-img info -U u/top.qcow2 | grep -q vvfat || exit 97\n"
       "grep secretdir trace.txt && exit 1; exit $rc",
       0,
       {},
       {"secretdir/secret"},
       [](const Installation& i) {
         std::string backup = ReadFile(i.Path("t0.bin"));
         // Sectors 2 on of track 0.
         EXPECT_EQ(backup, ReadFile(i.Path("disk.img")).substr(512, backup.size()));
         EXPECT_FALSE(backup.empty());
       }},
      {"a VMDK descriptor that gains an extent naming a character device when the server "
       "opens it",
       true,
       kDescriptor + kBeforeTheServer +
           "cp disk.img flat.bin && truncate -s 2M flat.bin && descriptor \"$PWD/flat.bin\" >"
           " own.vmdk\n"
           "before_server \"printf 'RW 8 FLAT \\\"/dev/zero\\\" 0\\\\n' >>"
           " $PWD/own.vmdk\"\n"
           "printf 'DISK81=own.vmdk\\r\\n' >> Morvex.INI",
       "PATH=$PWD/bin:$PATH; grep -q dev/zero bin/qemu-nbd || exit 97\n"
       "D=/d=x81; " +
           kEveryActionRefused,
       0,
       {"[36412 170]129: [bios 170]; [56352]"},
       {"flat.bin"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
      {"another user's VMDK descriptor names her files only, one a sparse header without a "
       "capacity whose own descriptor names a character device: served as her, the device "
       "she may open is still refused",
       true,
       kNestedDescriptor + "chown -R morvex-u2: u; printf 'DISK81=u/top.vmdk\\r\\n' >> Morvex.INI",
       "D=/d=x81; " + kEveryActionRefused,
       0,
       {"[36412 170]129: [bios 170]; [56352]"},
       {"u/top.vmdk", "u/inner.vmdk", "u/mbr.bin"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
      {"a run without root on another user's VMDK descriptor, whose extents qemu would open "
       "by name with the run's rights",
       true,
       kNestedDescriptor +
           "chown -R morvex-u2: u && chmod -R a+rX u; printf 'DISK81=u/top.vmdk\\r\\n' >> "
           "Morvex.INI",
       "M='setpriv --reuid=morvex-u3 --regid=morvex-u3 --init-groups ./morvex'; D=/d=x81; " +
           kEveryActionRefused,
       0,
       {"[36412 170]129: [bios 170]; [56356]"},
       {"u/top.vmdk", "u/inner.vmdk", "u/mbr.bin"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
  };
  RunRows(cases, sizeof cases / sizeof cases[0]);
}

// A copy of disk.img in qcow2, mapped as DISK81.
const std::string kServedVm =
    "qemu-img convert -O qcow2 disk.img vm.qcow2 && printf 'DISK81=vm.qcow2\\r\\n' >> Morvex.INI\n";

// The test account that owns the images of the rows below, and a run as it.
const std::string kAsU2 = "U2='setpriv --reuid=morvex-u2 --regid=morvex-u2 --init-groups'\n";

// Another user's directory: her names lead only where her rights reach,
// and the run's environment is no one else's choice.
TEST(HostileTest, AnotherUsersImageOpensWithHerRights) {
  const HostileCase cases[] = {
      {"her image is a link, and a hard link, to root's own image",
       true,
       "mkdir -m 700 rootonly && cp disk.img rootonly/vm.img && chmod 600 rootonly/vm.img\n"
       "mkdir u && ln -s \"$PWD/rootonly/vm.img\" u/link.img && ln rootonly/vm.img u/hard.img\n"
       "chown morvex-u2: u && chown -h morvex-u2: u/link.img\n"
       "printf 'DISK81=u/link.img\\r\\nDISK82=u/hard.img\\r\\n' >> Morvex.INI",
       "rc=0; for D in /d=x81 /d=x82; do (" + kEveryActionRefused + ") || rc=1; done; exit $rc",
       0,
       {"u/link.img]: [56416 morvex-u2]", "u/hard.img]: [56416 morvex-u2]"},
       {"rootonly/vm.img"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
      {"a directory on the way to her image is a link of hers to root's directory",
       true,
       "mkdir -m 700 rootonly && cp disk.img rootonly/vm.img && chmod 600 rootonly/vm.img\n"
       "mkdir u && ln -s \"$PWD/rootonly\" u/d && ln -s ../rootonly u/r && chown morvex-u2: u &&"
       " chown -h morvex-u2: u/d u/r\n"
       "printf 'DISK81=u/d/vm.img\\r\\nDISK82=%s/u/r/vm.img\\r\\n' \"$PWD\" >> Morvex.INI",
       "rc=0; for D in /d=x81 /d=x82; do (" + kEveryActionRefused + ") || rc=1; done; exit $rc",
       0,
       {"u/d/vm.img]: [56416 morvex-u2]", "u/r/vm.img]: [56416 morvex-u2]"},
       {"rootonly/vm.img"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
      {"her overlay's chain ends in a file everybody may read in a directory only root may enter",
       true,
       "mkdir -m 700 rootonly && head -c 1048576 /dev/urandom > rootonly/secret &&"
       " chmod 644 rootonly/secret && mkdir u &&"
       " qemu-img create -q -u -f qcow2 -b \"$PWD/rootonly/secret\" -F raw u/mid.qcow2 1M &&"
       " qemu-img create -q -u -f qcow2 -b mid.qcow2 -F qcow2 u/top.qcow2 1M || exit 99\n"
       "chown -R morvex-u2: u; printf 'DISK81=u/top.qcow2\\r\\n' >> Morvex.INI",
       "D=/d=x81; " + kEveryActionRefused,
       0,
       {"[36412 170]129: [bios 170]"},
       {"rootonly/secret", "u/top.qcow2", "u/mid.qcow2"},
       [](const Installation& i) { EXPECT_EQ(ModeOf(i.Path("t0.bin")), "missing"); }},
      {"TMPDIR names her directory: the socket's directory is made elsewhere",
       true,
       kServedVm + "mkdir -m 777 u && touch u/keep && chown -R morvex-u2: u",
       "TMPDIR=$PWD/u ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -qq"
       " -e trace=mkdir,mkdirat,unlink,unlinkat,rmdir,bind,connect -o trace.txt"
       " $M /d=x81 /a=g /t=got.bin /b; rc=$?\n"
       "grep -F \"$PWD/u\" trace.txt && exit 1; [ \"$(ls -A u)\" = keep ] || exit 2; exit $rc",
       0,
       {},
       {"vm.qcow2", "u/keep"},
       [](const Installation& i) { EXPECT_EQ(ReadFile(i.Path("got.bin")), "old item"); }},
      {"PATH begins with her directory, which holds a qemu-nbd of hers",
       true,
       kServedVm + "mkdir -p u/bin && printf '#!/bin/sh\\ntouch %s/ran\\nexit 1\\n' \"$PWD\" > "
                   "u/bin/qemu-nbd\n"
                   "chmod 755 u/bin/qemu-nbd && chown -R morvex-u2: u",
       "PATH=$PWD/u/bin:$PATH $M /d=x81 /a=g /t=got.bin /b",
       0,
       {},
       {"vm.qcow2"},
       [](const Installation& i) {
         EXPECT_EQ(ModeOf(i.Path("ran")), "missing");
         EXPECT_EQ(ReadFile(i.Path("got.bin")), "old item");
       }},
      {"several users may change the directory: no served image, no link followed",
       true,
       "mkdir u && chgrp morvex-pair u && chmod 2775 u &&"
       " qemu-img convert -O qcow2 disk.img u/shared.qcow2 && cp disk.img u/shared.img &&"
       " ln -s ../disk.img u/link.img || exit 99\n"
       "chown morvex-u2 u/shared.qcow2 u/shared.img && chown -h morvex-u2 u/link.img\n"
       "printf 'DISK81=u/shared.qcow2\\r\\nDISK82=u/shared.img\\r\\nDISK83=u/link.img\\r\\n'"
       " >> Morvex.INI",
       "$M /d=x82 /a=p '/t=\"new\"' || exit 1\n"
       "rc=0; for D in /d=x81 /d=x83; do (" +
           kEveryActionRefused + ") || rc=1; done; exit $rc",
       0,
       {"u/shared.qcow2]: [56415 ", "u/link.img]: [56415 ", "morvex-pair"},
       {"disk.img", "u/shared.qcow2"}},
      {"a server of hers writes bytes that steer a terminal: they reach it as \"?\"",
       true,
       "mkdir u bin && qemu-img convert -O qcow2 disk.img u/vm.qcow2 && chown -R morvex-u2: u\n"
       "printf '#!/bin/sh\\nprintf \"said\\\\033]0;title\\\\007so\\\\n\" >&2; exit 1\\n' > "
       "bin/qemu-nbd\n"
       "chmod 755 bin/qemu-nbd; printf 'DISK81=u/vm.qcow2\\r\\n' >> Morvex.INI",
       "PATH=$PWD/bin:$PATH $M /d=x81 /a=s 2> err.txt; rc=$?; cat err.txt\n"
       "grep -q \"$(printf '\\033')\" err.txt && exit 1; exit $rc",
       255,
       {"said?]0;title?so", "[56312]"},
       {"u/vm.qcow2"}},
      {"under sudo the server of her image has no root left: real and effective user hers",
       true,
       "mkdir w bin && qemu-img convert -O qcow2 disk.img w/vm.qcow2 &&"
       " printf 'DISK81=vm.qcow2\\r\\n' > w/Morvex.INI && chown -R morvex-u3: w\n"
       "printf '#!/bin/sh\\nid -ru >&2; id -u >&2; exit 1\\n' > bin/qemu-nbd; chmod 755 "
       "bin/qemu-nbd",
       "cd w && PATH=$PWD/../bin:$PATH SUDO_UID=$(id -u morvex-u3) ../morvex /d=x81 /a=s 2> "
       "err.txt\n"
       "rc=$?; cat err.txt; u=$(id -u morvex-u3)\n"
       "[ \"$(grep -cx \"$u\" err.txt)\" = 2 ] || exit 1; exit $rc",
       255,
       {"[56312]"},
       {"w/vm.qcow2"}},
      // What keeps working.
      {"her overlay over a base beside it, and qemu-img's VMDK with its flat extent",
       true,
       "mkdir u && qemu-img convert -O qcow2 disk.img u/base.qcow2 &&"
       " qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 u/top.qcow2 &&"
       " qemu-img convert -O vmdk -o subformat=monolithicFlat disk.img u/d.vmdk || exit 99\n"
       "chown -R morvex-u2: u; printf 'DISK81=u/top.qcow2\\r\\nDISK82=u/d.vmdk\\r\\n' >> "
       "Morvex.INI",
       "$M /d=x81 /a=p '/t=\"new\"' || exit 1; $M /d=x81 /a=g /t=a.bin /b || exit 2\n"
       "$M /d=x82 /a=p '/t=\"new\"' || exit 3; $M /d=x82 /a=g /t=b.bin /b || exit 4\n"
       "[ \"$(stat -c %U u/top.qcow2 u/d-flat.vmdk | sort -u)\" = morvex-u2 ] || exit 5",
       0,
       {},
       {"u/base.qcow2"},
       [](const Installation& i) {
         EXPECT_EQ(ReadFile(i.Path("a.bin")), "new");
         EXPECT_EQ(ReadFile(i.Path("b.bin")), "new");
       }},
      {"her overlay over root's base that everybody may read",
       true,
       "qemu-img convert -O qcow2 disk.img base.qcow2 && chmod 644 base.qcow2 && mkdir u &&"
       " qemu-img create -q -f qcow2 -b ../base.qcow2 -F qcow2 u/top.qcow2 || exit 99\n"
       "chown -R morvex-u2: u; printf 'DISK81=u/top.qcow2\\r\\n' >> Morvex.INI",
       "$M /d=x81 /a=p '/t=\"new\"' && $M /d=x81 /a=g /t=a.bin /b",
       0,
       {},
       {"base.qcow2"},
       [](const Installation& i) { EXPECT_EQ(ReadFile(i.Path("a.bin")), "new"); }},
      {"GCONV_PATH and LOCPATH naming her directory are ignored",
       true,
       "mkdir -p u/g mine/g && touch u/g/gconv-modules mine/g/gconv-modules &&"
       " chown -R morvex-u2: u",
       // Root's own directory is read (the trace would show hers), hers never.
       // A locale whose codeset is not UTF-8 is loaded from LOCPATH.
       "run() { LC_ALL=de_DE.ISO-8859-1 GCONV_PATH=$PWD/$1 LOCPATH=$PWD/$1 strace -f -qq"
       " -e trace=openat -o $2 $M /a=s > /dev/null 2>&1; }\n"
       "run mine/g mine.txt; grep -q 'mine/g/' mine.txt || exit 1\n"
       "run u/g her.txt; grep 'u/g/' her.txt && exit 2; exit 0",
       0,
       {},
       {"disk.img"}},
      {"she runs on her own images",
       true,
       "mkdir u && qemu-img convert -O qcow2 disk.img u/own.qcow2 && cp disk.img u/own.img &&"
       " chown -R morvex-u2: u || exit 99\n"
       "printf 'DISK81=u/own.qcow2\\r\\nDISK82=u/own.img\\r\\n' >> Morvex.INI",
       kAsU2 + "for D in /d=x81 /d=x82; do $U2 $M $D /a=p '/t=\"mine\"' || exit 1; done\n"
               "$U2 $M /d=x81 /a=g \"/t=$(dos u/a.bin)\" /b || exit 2\n"
               "$U2 $M /d=x82 /a=g \"/t=$(dos u/b.bin)\" /b || exit 3",
       0,
       {},
       {"disk.img"},
       [](const Installation& i) {
         EXPECT_EQ(ReadFile(i.Path("u/a.bin")), "mine");
         EXPECT_EQ(ReadFile(i.Path("u/b.bin")), "mine");
       }},
  };
  RunRows(cases, sizeof cases / sizeof cases[0]);
}

// Root's run for the test account morvex-u3 under sudo ($S: SUDO_UID set to
// hers), in w, her own directory: her profile there is read, but what it
// maps and names, and the files she names, open with her rights only;
// rootonly holds what only root may read. Root's own profile (beside the
// program) maps disk.img, made root's alone.
const std::string kSudoU3 =
    "mkdir -m 700 rootonly && cp disk.img rootonly/vm.img && chmod 600 rootonly/vm.img disk.img\n"
    "echo secret > rootonly/secret && mkdir w && cp disk.img w/own.img\n";
const std::string kS = "S=\"env SUDO_UID=$(id -u morvex-u3)\"\n";

TEST(HostileTest, UnderSudoHerProfileAndHerFilesHaveHerRightsOnly) {
  const HostileCase cases[] = {
      {"her profile maps root's image: every action refused by the kernel",
       true,
       kSudoU3 + "printf 'DISK80=../rootonly/vm.img\\r\\n' > w/Morvex.INI; chown -R morvex-u3: w",
       kS + "cd w && M=\"$S ../morvex\" D= && (" + kEveryActionRefused +
           ") || exit 1\n"
           "$S ../morvex /a=g /t=got.bin /b; [ $? = 255 ] || exit 2\n"
           "$S ../morvex /a=b /t=t0.bin /b; [ $? = 255 ] || exit 3\n"
           "$S ../morvex /a=r /r=1 /t=own.img /b; [ $? = 255 ] || exit 4",
       0,
       {"[56416 morvex-u3]"},
       {"rootonly/vm.img"},
       [](const Installation& i) {
         EXPECT_EQ(ModeOf(i.Path("w/got.bin")), "missing");
         EXPECT_EQ(ModeOf(i.Path("w/t0.bin")), "missing");
       }},
      {"her own image works, and GET's file is hers",
       true,
       kSudoU3 + "printf 'DISK80=own.img\\r\\n' > w/Morvex.INI; chown -R morvex-u3: w",
       kS + "cd w && $S ../morvex /a=p '/t=\"mine\"' && $S ../morvex /a=g /t=got.bin /b || exit 1\n"
            "[ \"$(stat -c %U got.bin)\" = morvex-u3 ] || exit 2",
       0,
       {},
       {"disk.img", "rootonly/vm.img"},
       [](const Installation& i) { EXPECT_EQ(ReadFile(i.Path("w/got.bin")), "mine"); }},
      {"root's profile maps a disk for her: root's rights serve it, her file is hers",
       true,
       kSudoU3 + "chown -R morvex-u3: w",
       kS + "cd w && $S ../morvex /a=g /t=got.bin /b && $S ../morvex /a=b /t=t0.bin /b || exit 1\n"
            "[ \"$(stat -c %U got.bin t0.bin | sort -u)\" = morvex-u3 ] || exit 2",
       0,
       {},
       {"disk.img", "rootonly/vm.img"},
       [](const Installation& i) {
         EXPECT_EQ(ReadFile(i.Path("w/got.bin")), "old item");
         EXPECT_EQ(ReadFile(i.Path("w/t0.bin")).size(), 31744u);
       }},
      {"her profile's sectors per track do not shape the disk root mapped for her",
       true,
       kSudoU3 + "printf 'SECTORS80=8\\r\\n' > w/Morvex.INI; chown -R morvex-u3: w",
       kS + "cd w && $S ../morvex /a=g /t=got.bin /b",
       0,
       {},
       {"disk.img", "rootonly/vm.img"},
       [](const Installation& i) { EXPECT_EQ(ReadFile(i.Path("w/got.bin")), "old item"); }},
      {"her HOME's configuration directory links to root's: the language chosen is written nowhere",
       true,
       kSudoU3 +
           "sed -i '/^LANGUAGEFILE/d' Morvex.INI && mkdir rootcfg h && ln -s ../rootcfg h/.config\n"
           "printf 'DISK80=own.img\\r\\n' > w/Morvex.INI; chown -R morvex-u3: w h &&"
           " chown -h morvex-u3: h/.config",
       kS + "cd w && echo 1 | HOME=$PWD/../h $S ../morvex /a=s > out.txt 2>&1; rc=$?; cat out.txt\n"
            "[ -z \"$(ls -A ../rootcfg)\" ] || { ls -lR ../rootcfg; exit 9; }; exit $rc",
       0,
       {},
       {"disk.img", "w/Morvex.INI"}},
      {"the files she names open with her rights: none of root's is read or written",
       true,
       kSudoU3 + "chown -R morvex-u3: w",
       kS + "cd w && for a in \"/a=b /t=..\\rootonly\\t0.bin\" \"/a=g /t=..\\rootonly\\got.bin\" "
            "\"/a=p /t=..\\rootonly\\secret\" \"/a=r /r=1 /t=..\\rootonly\\vm.img\" "
            "\"/a=b /t=..\\rootonly\\secret\"; do\n"
            "  $S ../morvex $a /b; [ $? = 255 ] || { echo \"$a: not refused\"; exit 1; }; done",
       0,
       {"[45779 5]"},
       {"disk.img", "rootonly/vm.img", "rootonly/secret"},
       [](const Installation& i) {
         EXPECT_EQ(ModeOf(i.Path("rootonly/t0.bin")), "missing");
         EXPECT_EQ(ModeOf(i.Path("rootonly/got.bin")), "missing");
       }},
      {"her profile is a link: followed with her rights, to her file but not to root's",
       true,
       kSudoU3 +
           "mkdir w/conf && printf 'DISK80=own.img\\r\\n' > w/conf/p.ini\n"
           "printf 'DISK80=vm.img\\r\\ntopsecret\\r\\n' > rootonly/p.ini; chmod 600 "
           "rootonly/p.ini\n"
           "ln -s conf/p.ini w/Morvex.INI && mkdir v && ln -s ../rootonly/p.ini v/Morvex.INI\n"
           "chown -R morvex-u3: w v && chown -h morvex-u3: w/Morvex.INI v/Morvex.INI",
       kS + "(cd w && $S ../morvex /a=p '/t=\"mine\"') || exit 1\n"
            "cd v && $S ../morvex /a=s > out.txt 2>&1; rc=$?; cat out.txt\n"
            "grep -q topsecret out.txt && exit 9; exit $rc",
       0,
       {},
       {"disk.img", "rootonly/vm.img", "rootonly/p.ini"},
       [](const Installation& i) {
         EXPECT_TRUE(ReadFile(i.Path("w/own.img")) != ReadFile(i.Path("disk.img")));
       }},
      {"the language file her profile names is read with her rights",
       true,
       kSudoU3 +
           "sed 's/^51286=.*/51286=EVIL/' MorvexTT.NLS > rootonly/Evil.NLS\n"
           "printf 'LanguageFile=../rootonly/Evil.NLS\\r\\n' > w/Morvex.INI; chown -R morvex-u3: w",
       kS + "cd w && $S ../morvex /a=s > out.txt 2>&1; rc=$?; cat out.txt; grep -q EVIL out.txt && "
            "exit 9\n"
            "exit $rc",
       0,
       {"[51286]"},
       {"disk.img"}},
  };
  RunRows(cases, sizeof cases / sizeof cases[0]);
}

}  // namespace
}  // namespace testkit
