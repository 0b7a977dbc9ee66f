// Disks made by the tools that users of PC emulators and old PCs have:
// partition tables written by sfdisk and fdisk, FAT file systems of mkfs.fat
// with files put in by mtools, a fixed VHD of qemu-img and the images of
// every emulator's format, a real boot code in the master boot record, loop
// devices, and a real QEMU that holds its disk. Morvex must leave everything
// but the free sectors of track 0 as those tools made it, and the tools must
// find their work intact afterwards. Each test skips, naming what is missing,
// when a tool is not installed (make test installs them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace testkit {
namespace {

constexpr int kTrack = 63;  // sectors per track of a 64 MiB disk partitioned today
constexpr int kDiskSectors = 64 * 2048;
const char kBootCode[] = "/usr/lib/syslinux/mbr/mbr.bin";

// Runs a shell command in a directory (with the system directories on PATH,
// where the partitioning tools live); the output holds both streams.
RunResult Sh(const std::string& command, const std::string& cwd) {
  return RunProgram("/bin/sh", {"-c", "PATH=\"$PATH:/usr/sbin:/sbin\"; " + command}, cwd, "", 120);
}

// The commands of the list that are not installed, for a skip message.
std::string Missing(std::initializer_list<const char*> commands) {
  std::string missing;
  for (const char* c : commands) {
    if (Sh(std::string("command -v ") + c + " >/dev/null", "/").code != 0) {
      missing += std::string(missing.empty() ? "" : ", ") + c;
    }
  }
  return missing;
}

#define SKIP_WITHOUT(...)                                 \
  do {                                                    \
    std::string missing = Missing({__VA_ARGS__});         \
    if (!missing.empty()) SKIP_FOR_MISSING_TOOL(missing); \
  } while (false)

std::string Pattern(size_t n, int seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>((i * 131 + seed + i / 251) & 0xFF);
  return s;
}

// The bytes of an item of n sectors can hold: 479 in the first, 495 in each further one.
size_t Room(int sectors) { return 479 + static_cast<size_t>(sectors - 1) * 495; }

std::string Sectors(const std::string& image, int first, int last) {
  return image.substr(static_cast<size_t>(first - 1) * kSector,
                      static_cast<size_t>(last - first + 1) * kSector);
}

// Everything but sectors 2..spt (the free sectors of track 0).
std::string OutsideTrack(const std::string& image, int spt) {
  return image.substr(0, kSector) + image.substr(static_cast<size_t>(spt) * kSector);
}

bool AllOwned(const std::string& image, int spt) {
  for (int s = 2; s <= spt; ++s) {
    if (SectorOf(image, s).compare(0, 14, "used by MORVEX") != 0) return false;
  }
  return true;
}

// Compares two images (or parts of them) and names the first sector where
// they differ, instead of printing megabytes.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size();
  }
  size_t at = 0;
  while (got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "they differ first at byte " << at << " (sector "
                                       << at / kSector + 1 << " of the part)";
}

// Lines after the banner (an empty line, the name, the rule).
std::vector<std::string> Body(const RunResult& r) { return r.Body(); }

class RealToolsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return inst_.Path(name); }
  RunResult Run(const std::vector<std::string>& args) const { return inst_.Run(args); }
  RunResult Shell(const std::string& command) const { return Sh(command, inst_.dir().path()); }
  // A command that must work; its output otherwise shows in the failure.
  void Do(const std::string& command) const {
    RunResult r = Shell(command);
    ASSERT_EQ(r.code, 0) << command << "\n" << r.output;
  }
  std::string Disk(const std::string& name = "disk.img") const { return ReadFile(Path(name)); }
  // Stores data as an item on drive 81h, then *body gets the report of that
  // drive (at least its three first lines).
  void StoreOnDrive81(const std::string& data, std::vector<std::string>* body) const {
    WriteFile(Path("data.bin"), data);
    RunResult r = Run({"/d=x81", "/a=p", "/t=data.bin"});
    ASSERT_EQ(r.code, 0) << r.output;
    *body = Body(Run({"/d=x81"}));
    ASSERT_GE(body->size(), 3u);
  }

  // A 64 MiB disk with one FAT16 partition at the given sector, made by
  // sfdisk and mkfs.fat, holding note.txt put in by mcopy.
  void MakeFatDisk(int start) const {
    int kib = (kDiskSectors - start) / 2;
    WriteFile(Path("note.txt"), Note());
    Do("rm -f disk.img && truncate -s 64M disk.img && echo 'start=" + std::to_string(start) +
       ", type=06, bootable' | sfdisk -q disk.img");
    Do("mkfs.fat -F 16 --offset=" + std::to_string(start) + " -h " + std::to_string(start) +
       " disk.img " + std::to_string(kib) + " >/dev/null");
    Do("MTOOLS_SKIP_CHECK=1 mcopy -i disk.img@@" + std::to_string(start * kSector) +
       " note.txt ::/");
  }
  static std::string Note() { return Pattern(5000, 7); }

  // The partition table, the file system and its file as the tools see them.
  void ExpectToolsContent(int start, const std::string& table, const std::string& step) const {
    RunResult dump = Shell("sfdisk --dump disk.img");
    EXPECT_EQ(dump.code, 0) << step << "\n" << dump.output;
    EXPECT_EQ(dump.output, table) << step;
    RunResult fsck =
        Shell("dd if=disk.img of=part.img bs=1M iflag=skip_bytes skip=" +
              std::to_string(start * kSector) + " status=none && fsck.fat -n part.img");
    EXPECT_EQ(fsck.code, 0) << step << "\n" << fsck.output;
    RunResult type = Shell("MTOOLS_SKIP_CHECK=1 mtype -i disk.img@@" +
                           std::to_string(start * kSector) + " ::/note.txt > back.txt");
    EXPECT_EQ(type.code, 0) << step << "\n" << type.output;
    EXPECT_TRUE(SameBytes(ReadFile(Path("back.txt")), Note())) << step;
  }

  Installation inst_;
};

TEST_F(RealToolsTest, AFatPartitionSurvivesEveryAction) {
  SKIP_WITHOUT("truncate", "sfdisk", "mkfs.fat", "mcopy", "mtype", "fsck.fat", "dd");
  for (int start : {63, 2048}) {
    SCOPED_TRACE("partition at sector " + std::to_string(start));
    MakeFatDisk(start);
    const std::string table = Shell("sfdisk --dump disk.img").output;
    const std::string made = Disk();
    ASSERT_TRUE(SameBytes(Sectors(made, 2, kTrack), std::string((kTrack - 1) * kSector, '\0')));

    // The whole room, and not one byte more.
    const std::string data = Pattern(Room(kTrack - 1), start);
    WriteFile(Path("data.bin"), data);
    WriteFile(Path("more.bin"), data + "x");
    EXPECT_EQ(Run({"/a=p", "/t=more.bin"}).code, 255);
    EXPECT_TRUE(SameBytes(Disk(), made));
    RunResult r = Run({"/a=p", "/t=data.bin"});
    ASSERT_EQ(r.code, 0) << r.output;
    const std::string stored = Disk();
    EXPECT_TRUE(AllOwned(stored, kTrack));
    EXPECT_TRUE(SameBytes(OutsideTrack(stored, kTrack), OutsideTrack(made, kTrack)));
    ExpectToolsContent(start, table, "after PUT");

    r = Run({"/a=g", "/t=out.bin", "/b"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(SameBytes(ReadFile(Path("out.bin")), data));
    r = Run({"/a=b", "/t=t0.bin", "/b"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(SameBytes(ReadFile(Path("t0.bin")), Sectors(stored, 2, kTrack)));
    r = Run({"/a=d"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(SameBytes(Disk(), made)) << "DELETE fills the item's sectors with 0 again";
    ExpectToolsContent(start, table, "after DELETE");

    r = Run({"/a=r", "/t=t0.bin", "/b"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(SameBytes(Disk(), stored));
    r = Run({"/a=g", "/t=again.bin", "/b"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(SameBytes(ReadFile(Path("again.bin")), data));
    ExpectToolsContent(start, table, "after RESTORE");
  }
}

// A FAT partition that starts inside track 0 (at LBA 32) and holds a file
// whose 512 bytes are a sector of Morvex's (a backup of one): the sector the
// file lies in looks owned, but it is the file's. SHOW says it is left alone,
// GET does not take it for the item, and PUT and DELETE keep off it; the
// file system and the file stay as the tools made them.
TEST_F(RealToolsTest, AMorvexSectorInAFatFileIsLeftAlone) {
  SKIP_WITHOUT("truncate", "sfdisk", "mkfs.fat", "mcopy", "mtype", "fsck.fat", "dd");
  const std::string copy = OwnedSector(63, ItemHeaderBytes(0, 0, "saved") + "saved");
  WriteFile(Path("copy.bin"), copy);
  Do("rm -f disk.img && truncate -s 8M disk.img && echo 'start=32, size=4064, type=01' | sfdisk "
     "-q disk.img");
  Do("mkfs.fat -F 12 -s 1 -R 1 -r 16 --offset=32 -h 32 disk.img 2032 >/dev/null 2>&1");
  Do("MTOOLS_SKIP_CHECK=1 mcopy -i disk.img@@16384 copy.bin ::/");
  const std::string made = Disk();
  int at = 0;
  for (int s = 33; s <= kTrack; ++s) {
    if (Sectors(made, s, s) == copy) at = s;
  }
  ASSERT_NE(at, 0) << "the file lies in track 0";
  const std::string sector = std::to_string(at);
  auto expect_tools_content = [&](const std::string& step) {
    RunResult fsck = Shell(
        "dd if=disk.img of=part.img bs=512 skip=32 count=4064 status=none && fsck.fat -n "
        "part.img");
    EXPECT_EQ(fsck.code, 0) << step << "\n" << fsck.output;
    RunResult type = Shell("MTOOLS_SKIP_CHECK=1 mtype -i disk.img@@16384 ::/copy.bin > back.bin");
    EXPECT_EQ(type.code, 0) << step << "\n" << type.output;
    EXPECT_TRUE(SameBytes(ReadFile(Path("back.bin")), copy)) << step;
    EXPECT_TRUE(SameBytes(Sectors(Disk(), 33, 8 * 2048), Sectors(made, 33, 8 * 2048))) << step;
  };

  std::vector<std::string> body = Body(Run({"/a=s"}));
  ASSERT_GE(body.size(), 7u);
  EXPECT_EQ(body[2], "0 [28794] [64418]");
  EXPECT_EQ(body[3], "[56284 33-63]");
  EXPECT_EQ(body[4], "[56335 " + sector + "]");
  EXPECT_EQ(body[5], "31 [28794] [46107]: 2-32");
  RunResult get = Run({"/a=g", "/t=out.bin"});
  EXPECT_EQ(get.code, 255) << get.output;
  EXPECT_FALSE(Exists(Path("out.bin")));

  // PUT twice (the second beside the first) and DELETE: only the gap.
  ASSERT_EQ(Run({"/a=p", "/t=\"one\""}).code, 0);
  ASSERT_EQ(Run({"/a=p", "/t=\"two\""}).code, 0);
  expect_tools_content("after PUT");
  get = Run({"/a=g", "/t=out.bin"});
  ASSERT_EQ(get.code, 0) << get.output;
  EXPECT_EQ(ReadFile(Path("out.bin")), "two");
  ASSERT_EQ(Run({"/a=d"}).code, 0);
  EXPECT_TRUE(SameBytes(Disk(), made));
  expect_tools_content("after DELETE");

  // A RANGE that names the sector overwrites it, as it would any sector.
  ASSERT_EQ(Run({"/a=d", "/r=" + sector}).code, 0);
  EXPECT_TRUE(SameBytes(Sectors(Disk(), at, at), std::string(512, '\0')));
}

TEST_F(RealToolsTest, AFixedVhdIsUsedDirectlyAndConvertsBack) {
  SKIP_WITHOUT("truncate", "sfdisk", "mkfs.fat", "mcopy", "qemu-img");
  MakeFatDisk(kTrack);
  const std::string raw = Disk();
  Do("qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on disk.img disk.vhd");
  const std::string vhd = Disk("disk.vhd");
  ASSERT_EQ(vhd.size(), raw.size() + kSector) << "raw sectors, then the footer";
  inst_.AddProfileLine("DISK81=disk.vhd");
  inst_.AddProfileLine("DISK82=back.img");

  const std::string data = Pattern(2000, 3);
  std::vector<std::string> body;
  ASSERT_NO_FATAL_FAILURE(StoreOnDrive81(data, &body));
  EXPECT_EQ(body[0], "[31090]129:");
  EXPECT_EQ(body[1], "63 [28794] [44185]");
  EXPECT_EQ(body[2], "5 [28794] [64418]: 59-63");
  EXPECT_EQ(Run({"/d=x81", "/a=g", "/t=errorlevel", "/i=1999"}).code,
            static_cast<uint8_t>(data[1999]));
  const std::string written = Disk("disk.vhd");
  EXPECT_TRUE(SameBytes(written.substr(raw.size()), vhd.substr(raw.size()))) << "the footer";
  EXPECT_TRUE(SameBytes(OutsideTrack(written, kTrack), OutsideTrack(vhd, kTrack)));

  Do("qemu-img convert -f vpc -O raw disk.vhd back.img");
  const std::string back = Disk("back.img");
  ASSERT_EQ(back.size(), raw.size());
  EXPECT_TRUE(SameBytes(Sectors(back, 1, kTrack), Sectors(written, 1, kTrack)));
  EXPECT_TRUE(SameBytes(OutsideTrack(back, kTrack), OutsideTrack(raw, kTrack)));
  RunResult r = Run({"/d=x82", "/a=g", "/t=out.bin"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(SameBytes(ReadFile(Path("out.bin")), data));
}

TEST_F(RealToolsTest, ARealBootCodeIsNeverTouchedWithoutRange) {
  SKIP_WITHOUT("truncate", "sfdisk", "dd");
  if (!Exists(kBootCode)) SKIP_FOR_MISSING_TOOL(kBootCode << " (syslinux-common)");
  Do("truncate -s 64M disk.img && echo 'start=63, type=06, bootable' | sfdisk -q disk.img");
  Do(std::string("dd if=") + kBootCode + " of=disk.img bs=440 count=1 conv=notrunc status=none");
  const std::string mbr = SectorOf(Disk(), 1);
  ASSERT_TRUE(SameBytes(mbr.substr(0, 440), ReadFile(kBootCode)));
  ASSERT_EQ(mbr.substr(510), "\x55\xAA");

  std::vector<std::string> body = Body(Run({"/a=s"}));
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.back(), "[28776]") << "the signature is reported as correct";

  const std::vector<std::vector<std::string>> runs = {
      {"/a=p", "/t=\"boot\""},
      {"/a=g", "/t=errorlevel"},
      {"/a=g", "/t=o.bin", "/b"},
      {"/a=b", "/t=t0.bin", "/b"},
      {"/a=d", "/f=xF6"},
      {"/a=r", "/t=t0.bin", "/b"},
      {"/a=s"},
      {"/a=d"},
  };
  for (const auto& args : runs) {
    RunResult r = Run(args);
    EXPECT_TRUE(r.code == 0 || (args[0] == "/a=g" && r.code == 'b')) << args[0] << r.output;
    EXPECT_TRUE(SameBytes(SectorOf(Disk(), 1), mbr)) << ::testing::PrintToString(args);
  }
  // A RANGE reaches the boot record.
  ASSERT_EQ(Run({"/a=b", "/t=mbr.bin", "/r=1", "/b"}).code, 0);
  EXPECT_TRUE(SameBytes(ReadFile(Path("mbr.bin")), mbr));
}

TEST_F(RealToolsTest, AnOldGeometryGivesItsSectorsPerTrack) {
  SKIP_WITHOUT("truncate", "fdisk", "mkfs.fat", "fsck.fat", "dd");
  struct Case {
    int spt, heads;
  };
  for (const Case& c : {Case{17, 4}, Case{32, 8}}) {
    const std::string spt = std::to_string(c.spt);
    SCOPED_TRACE(spt + " sectors per track");
    // fdisk writes the CHS fields for the geometry it is given.
    Do("rm -f disk.img && truncate -s 8M disk.img && printf 'n\\np\\n1\\n" + spt +
       "\\n\\nt\\n6\\nw\\n' | fdisk -c=dos -u=sectors -H " + std::to_string(c.heads) + " -S " +
       spt + " disk.img >/dev/null");
    Do("mkfs.fat --offset=" + spt + " disk.img " + std::to_string((8 * 2048 - c.spt) / 2) +
       " >/dev/null");
    const std::string made = Disk();

    std::vector<std::string> body = Body(Run({"/a=s"}));
    ASSERT_GE(body.size(), 4u);
    EXPECT_EQ(body[1], spt + " [28794] [44185]");
    EXPECT_EQ(body[3], std::to_string(c.spt - 1) + " [28794] [46107]: 2-" + spt);

    RunResult r = Run({"/a=b", "/t=t0.bin", "/b"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(SameBytes(ReadFile(Path("t0.bin")), Sectors(made, 2, c.spt)));
    WriteFile(Path("data.bin"), Pattern(Room(c.spt - 1), c.spt));
    r = Run({"/a=p", "/t=data.bin"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(AllOwned(Disk(), c.spt));
    EXPECT_TRUE(SameBytes(OutsideTrack(Disk(), c.spt), OutsideTrack(made, c.spt)));
    RunResult fsck = Shell("dd if=disk.img of=part.img bs=512 skip=" + spt +
                           " status=none && fsck.fat -n part.img");
    EXPECT_EQ(fsck.code, 0) << fsck.output;
  }
}

// QEMU guesses the track from where the partitions end (sfdisk on 18 MiB
// writes 2/10/8 as the end: 8 sectors of 11 heads), and a DOS guest's BIOS
// and a Linux guest's kernel take that guess; the partition table itself
// says 63. SHOW says so, with both remedies, and SECTORS80 settles it.
TEST_F(RealToolsTest, QemusOwnGuessOfTheTrackIsNamedWithBothRemedies) {
  SKIP_WITHOUT("truncate", "sfdisk");
  struct Case {
    const char* name;
    const char* make;
    const char* profile;  // a line more, or ""
    const char* per_track;
    std::vector<std::string> err;
  } cases[] = {
      {"18 MiB",
       "truncate -s 18M disk.img && echo 'start=2048, size=30720, type=83' | sfdisk -q disk.img",
       "",
       "63 [28794] [44185]",
       {"[7110][56380 8 63 63 SECTORS80 8]"}},
      {"18 MiB, SECTORS80=8",
       "truncate -s 18M disk.img && echo 'start=2048, size=30720, type=83' | sfdisk -q disk.img",
       "SECTORS80=8",
       "8 [28794] [44185]",
       {}},
      {"64 MiB (QEMU's guess agrees)",
       "truncate -s 64M disk.img && echo 'start=2048, type=83' | sfdisk -q disk.img",
       "",
       "63 [28794] [44185]",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Do(std::string("rm -f disk.img && ") + c.make);
    const std::string ini = ReadFile(Path("Morvex.INI"));
    if (*c.profile != '\0') inst_.AddProfileLine(c.profile);
    RunResult r = Run({"/a=s"});
    EXPECT_EQ(r.code, 0) << r.output;
    std::vector<std::string> body = Body(r);
    ASSERT_GE(body.size(), 2u) << r.output;
    EXPECT_EQ(body[1], c.per_track);
    EXPECT_EQ(r.Errors(), c.err) << r.output;
    WriteFile(Path("Morvex.INI"), ini);
  }
}

// --- Block devices ------------------------------------------------------------

bool IsRoot() { return geteuid() == 0; }

TEST_F(RealToolsTest, ADeviceThatCannotBeOpenedIsAMissingDrive) {
  const std::string device = "/dev/loop0";
  struct stat st;
  if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
    GTEST_SKIP() << "no block device " << device;
  }
  // As root the program runs as nobody, who may not open a device of root's.
  std::string runner = "/usr/bin/env";
  std::vector<std::string> args;
  if (IsRoot()) {
    if ((st.st_mode & 0006) != 0) GTEST_SKIP() << device << " is open to everyone";
    if (!Missing({"setpriv"}).empty()) SKIP_FOR_MISSING_TOOL("setpriv");
    runner = "/usr/bin/setpriv";
    args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    namespace fs = std::filesystem;
    fs::permissions(inst_.dir().path(), fs::perms::owner_all | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read |
                                            fs::perms::others_exec);
    fs::permissions(Path("morvex"), fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::add);
  } else if (access(device.c_str(), R_OK) == 0) {
    GTEST_SKIP() << device << " can be opened by this user";
  }
  inst_.AddProfileLine("DISK81=" + device);
  args.push_back(Path("morvex"));
  args.insert(args.end(), {"/d=x81", "/a=s"});
  RunResult r = RunProgram(runner, args, inst_.dir().path());
  EXPECT_EQ(r.code, 255) << r.output;
  // Why, on standard error: the device tried, permission denied, and the
  // profile line that mapped it.
  EXPECT_EQ(r.Errors(), (std::vector<std::string>{"[36412 170]129: [bios 170]",
                                                  "[56404 81h " + device + "]: [56409]",
                                                  "[56403 81h DISK81 " + Path("Morvex.INI") + "]"}))
      << r.output;
  EXPECT_TRUE(r.BannerOnErrors()) << r.err;
  EXPECT_EQ(r.out, "") << "nothing on standard output";
}

// A loop device attached to an image for the life of the object.
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    RunResult r = Sh("losetup -f --show '" + image + "'", "/");
    if (r.code == 0 && r.output.size() > 1) device_ = r.output.substr(0, r.output.find('\n'));
  }
  ~LoopDevice() {
    if (!device_.empty()) Sh("losetup -d '" + device_ + "'", "/");
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

TEST_F(RealToolsTest, ALoopDeviceIsADisk) {
  if (!IsRoot()) GTEST_SKIP() << "attaching a loop device needs root";
  SKIP_WITHOUT("truncate", "sfdisk", "losetup");
  Do("truncate -s 64M disk.img && echo 'start=63, type=06' | sfdisk -q disk.img");
  const std::string made = Disk();
  LoopDevice loop(Path("disk.img"));
  if (loop.device().empty()) GTEST_SKIP() << "no loop device could be attached";
  inst_.AddProfileLine("DISK81=" + loop.device());

  const std::string data = Pattern(1200, 5);
  std::vector<std::string> body;
  ASSERT_NO_FATAL_FAILURE(StoreOnDrive81(data, &body));
  EXPECT_EQ(body[1], "63 [28794] [44185]");
  EXPECT_EQ(body[2], "3 [28794] [64418]: 61-63");
  RunResult r = Run({"/d=x81", "/a=g", "/t=out.bin"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(SameBytes(ReadFile(Path("out.bin")), data));
  // The writes went through the device onto the image behind it.
  r = Run({"/a=g", "/t=image.bin"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(SameBytes(ReadFile(Path("image.bin")), data));
  EXPECT_TRUE(SameBytes(OutsideTrack(Disk(), kTrack), OutsideTrack(made, kTrack)));
}

// A loop device of an image is read by the same rule as the image: the
// partition table gives the track (the kernel's geometry only where the table
// gives none), so an item stored through the one is found through the other,
// on a disk whose table differs from what an emulator would guess.
TEST_F(RealToolsTest, ALoopDeviceGivesTheTrackOfItsImage) {
  if (!IsRoot()) GTEST_SKIP() << "attaching a loop device needs root";
  SKIP_WITHOUT("truncate", "sfdisk", "losetup");
  Do("truncate -s 18M disk.img && echo 'start=2048, size=30720, type=83' | sfdisk -q disk.img");
  const std::string made = Disk();
  LoopDevice loop(Path("disk.img"));
  if (loop.device().empty()) GTEST_SKIP() << "no loop device could be attached";
  inst_.AddProfileLine("DISK81=" + loop.device());

  const std::string data = Pattern(1200, 9);
  WriteFile(Path("data.bin"), data);
  RunResult r = Run({"/a=p", "/t=data.bin"});  // through the image
  ASSERT_EQ(r.code, 0) << r.output;
  RunResult image = Run({"/a=s"});
  RunResult device = Run({"/d=x81", "/a=s"});
  ASSERT_EQ(device.code, 0) << device.output;
  std::vector<std::string> a = LinesOf(image.out), b = LinesOf(device.out);
  ASSERT_GE(a.size(), 2u);  // the drive, the track
  ASSERT_EQ(a.size(), b.size()) << device.output;
  EXPECT_EQ(b[1], "63 [28794] [44185]");
  for (size_t i = 1; i < a.size(); ++i) EXPECT_EQ(b[i], a[i]) << "line " << i;
  EXPECT_TRUE(device.Errors().empty()) << device.err;  // no emulator's guess to weigh on a device
  r = Run({"/d=x81", "/a=g", "/t=out.bin"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(SameBytes(ReadFile(Path("out.bin")), data));
  // And the other way round.
  r = Run({"/d=x81", "/a=p", "/t=\"D\""});
  ASSERT_EQ(r.code, 0) << r.output;
  r = Run({"/a=g", "/t=errorlevel"});
  EXPECT_EQ(r.code, 'D') << r.output;
  EXPECT_TRUE(SameBytes(OutsideTrack(Disk(), kTrack), OutsideTrack(made, kTrack)));
}

// --- The images of emulators -------------------------------------------------

struct FormatCase {
  const char* name;
  const char* make;   // shell: makes the image $V from disk.img
  const char* file;   // the image's name: its format, unless key says it
  const char* key;    // the FORMAThh value, or nullptr
  const char* reads;  // the file besides it that SHOW says it reads through, or nullptr
};

TEST_F(RealToolsTest, EveryEmulatorFormatIsServedByQemuNbd) {
  SKIP_WITHOUT("truncate", "sfdisk", "mkfs.fat", "mcopy", "mtype", "fsck.fat", "qemu-img",
               "qemu-nbd");
  MakeFatDisk(kTrack);
  const std::string raw = Disk();
  const std::string table = Shell("sfdisk --dump disk.img").output;
  const std::string data = Pattern(Room(kTrack - 1), 11);
  WriteFile(Path("data.bin"), data);
  const char* const kConvert = "qemu-img convert -f raw -O ";
  const FormatCase formats[] = {
      {"qcow2", "qcow2 disk.img $V", "disk.qcow2", nullptr, nullptr},
      {"qcow (version 1)", "qcow disk.img $V", "disk.qcow", nullptr, nullptr},
      {"VDI", "vdi disk.img $V", "disk.vdi", nullptr, nullptr},
      {"VMDK, sparse, the name in capitals", "vmdk disk.img $V", "DISK.VMDK", nullptr, nullptr},
      {"VMDK, descriptor and flat extent", "vmdk -o subformat=monolithicFlat disk.img $V",
       "disk.vmdk", nullptr, "vm/disk-flat.vmdk"},
      {"dynamic VHD", "vpc -o subformat=dynamic,force_size=on disk.img $V", "disk.vhd", nullptr,
       nullptr},
      {"VHDX", "vhdx disk.img $V", "disk.vhdx", nullptr, nullptr},
      {"qcow2 named .img, with FORMAThh", "qcow2 disk.img $V", "vm.img", " QCOW2 ", nullptr},
      {"qcow2 over a base beside it",
       "qcow2 disk.img vm/base.qcow2 && qemu-img create -q -f qcow2 -b base.qcow2 -F qcow2 $V",
       "top.qcow2", nullptr, "vm/base.qcow2"},
  };
  int drive = 0x81;
  for (const FormatCase& f : formats) {
    SCOPED_TRACE(f.name);
    const std::string hex = "8" + std::to_string(drive - 0x80);
    inst_.AddProfileLine("DISK" + hex + "=vm/" + f.file);
    if (f.key != nullptr) inst_.AddProfileLine("FORMAT" + hex + "=" + f.key);
    const std::string d = "/d=x" + hex;
    const std::string vm = std::string("vm/") + f.file;
    WriteFile(Path("disk.img"), raw);
    Do("rm -rf vm && mkdir vm && V=" + vm + " && " + kConvert + f.make);
    const std::string beside = f.reads != nullptr ? ReadFile(Path(f.reads)) : "";
    RunResult r = Run({d, "/a=p", "/t=data.bin"});
    ASSERT_EQ(r.code, 0) << r.output;
    std::vector<std::string> body = Body(Run({d}));
    ASSERT_GE(body.size(), 3u);
    std::vector<std::string> reads;
    for (const std::string& line : body) {
      if (line.rfind("[56353 ", 0) == 0) reads.push_back(line);
    }
    EXPECT_EQ(reads, f.reads == nullptr
                         ? std::vector<std::string>{}
                         : std::vector<std::string>{"[56353 " + Path(f.reads) + "]"});
    if (f.reads != nullptr && std::string(f.reads).find("base") != std::string::npos) {
      EXPECT_TRUE(SameBytes(ReadFile(Path(f.reads)), beside)) << "the base is only read";
    }
    EXPECT_EQ(body[0], "[31090]" + std::to_string(drive) + ":");
    EXPECT_EQ(body[1], "63 [28794] [44185]") << "the geometry of the table inside the image";
    EXPECT_EQ(body[2], "62 [28794] [64418]: 2-63");
    r = Run({d, "/a=g", "/t=out.bin", "/b"});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_TRUE(SameBytes(ReadFile(Path("out.bin")), data));
    ++drive;

    // The tools see the disk inside as it was, with the item in track 0.
    RunResult check = Shell("qemu-img check " + vm);
    EXPECT_TRUE(check.code == 0 || check.code == 63) << check.output;  // 63: no check for it
    Do("qemu-img convert -O raw " + vm + " disk.img");
    const std::string back = Disk();
    EXPECT_TRUE(AllOwned(back, kTrack));
    EXPECT_TRUE(SameBytes(OutsideTrack(back, kTrack), OutsideTrack(raw, kTrack)));
    ExpectToolsContent(kTrack, table, f.name);
  }
}

TEST_F(RealToolsTest, AnEmulatorImageThatCannotBeServedIsNotReady) {
  SKIP_WITHOUT("truncate", "qemu-img", "qemu-nbd");
  Do("truncate -s 8M disk.img && qemu-img convert -O qcow2 disk.img good.qcow2");
  WriteFile(Path("bad.qcow2"), std::string("QFI\xfb\0\0\0\3", 8) + std::string(504, '\0'));
  inst_.AddProfileLine("DISK81=good.qcow2");
  inst_.AddProfileLine("DISK82=bad.qcow2");
  // A qcow2 image named as raw, as the old rule served it: its owner has
  // to say qcow2 now (FORMAT83=qcow2).
  Do("cp good.qcow2 vm.img");
  inst_.AddProfileLine("DISK83=vm.img");
  const struct {
    const char* name;
    const char* drive;
    std::string path;  // of the run
    std::string why;
  } cases[] = {
      {"qemu-nbd not installed", "/d=x81", inst_.dir().path(),
       "[36412 170]129: [bios 170]; [56311]"},
      {"an image qemu-nbd refuses", "/d=x82", getenv("PATH"),
       "[36412 170]130: [bios 170]; [56312]"},
      {"a qcow2 image named .img", "/d=x83", getenv("PATH"),
       "[36412 170]131: [bios 170]; [56351 FORMAT83]"},
  };
  const std::string good = Disk("good.qcow2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r =
        RunProgram("/usr/bin/env", {"PATH=" + c.path, Path("morvex"), c.drive, "/a=p", "/t=\"x\""},
                   inst_.dir().path());
    EXPECT_EQ(r.code, 255) << r.output;
    std::vector<std::string> body = r.Errors();
    ASSERT_GE(body.size(), 3u) << r.output;
    const std::string drive = c.drive + 4;
    const std::string image = Path(drive == "81"   ? "good.qcow2"
                                   : drive == "82" ? "bad.qcow2"
                                                   : "vm.img");
    // The reason stands once, in the disk error; the note adds the path.
    EXPECT_EQ(std::vector<std::string>(body.end() - 3, body.end()),
              (std::vector<std::string>{
                  c.why, "[56404 " + drive + "h " + image + "]",
                  "[56403 " + drive + "h DISK" + drive + " " + Path("Morvex.INI") + "]"}))
        << r.output;
  }
  EXPECT_EQ(Disk("good.qcow2"), good);
  EXPECT_EQ(Disk("vm.img"), good);
}

// An emulator started on images (paused, so it never boots), ended with the object.
class Emulator {
 public:
  explicit Emulator(const std::string& drives, const std::string& cwd) {
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execl(
          "/bin/sh", "sh", "-c",
          ("exec qemu-system-x86_64 -S -display none -nodefaults -monitor none " + drives).c_str(),
          nullptr);
      _exit(127);
    }
  }
  ~Emulator() { Quit(); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
  void Quit() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// Whether any process holds a byte-range lock on the file.
bool LockedByAnyone(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY);
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  bool locked = fd >= 0 && fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  if (fd >= 0) close(fd);
  return locked;
}

bool WaitFor(const std::function<bool()>& condition, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST_F(RealToolsTest, ARunningEmulatorKeepsMorvexOffItsDisk) {
  SKIP_WITHOUT("truncate", "sfdisk", "qemu-img", "qemu-nbd", "qemu-system-x86_64");
  Do("truncate -s 64M disk.img && echo 'start=2048, type=06' | sfdisk -q disk.img");
  Do("qemu-img convert -O qcow2 disk.img disk.qcow2");
  inst_.AddProfileLine("DISK81=disk.qcow2");
  const std::string raw = Disk();
  const std::string qcow2 = Disk("disk.qcow2");
  {
    Emulator qemu(
        "-drive file=disk.img,format=raw,if=virtio "
        "-drive file=disk.qcow2,format=qcow2,if=virtio",
        inst_.dir().path());
    ASSERT_TRUE(WaitFor([&] { return LockedByAnyone(Path("disk.qcow2")); }, 20))
        << "QEMU did not start";
    for (const char* drive : {"/d=x80", "/d=x81"}) {
      SCOPED_TRACE(drive);
      auto start = std::chrono::steady_clock::now();
      RunResult r = Run({drive, "/a=p", "/t=\"boot\""});
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "at once";
      EXPECT_EQ(r.code, 255);
      // The design's text, then the file tried and that it is in use (the
      // emulator's lock names no process), and the profile line.
      const std::string n = drive + 4;
      const std::string image = Path(n == "80" ? "disk.img" : "disk.qcow2");
      EXPECT_EQ(r.Errors(), (std::vector<std::string>{
                                std::string("[36412 128]") + (n == "80" ? "128" : "129") +
                                    ": [bios 128]; [56310]",
                                "[56404 " + n + "h " + image + "]: [56411]",
                                "[56403 " + n + "h DISK" + n + " " + Path("Morvex.INI") + "]"}))
          << r.output;
    }
    EXPECT_TRUE(SameBytes(Disk(), raw));
    EXPECT_TRUE(SameBytes(Disk("disk.qcow2"), qcow2));
  }
  for (const char* drive : {"/d=x80", "/d=x81"}) {
    SCOPED_TRACE(drive);
    RunResult r = Run({drive, "/a=p", "/t=\"boot\""});
    EXPECT_EQ(r.code, 0) << "after QEMU quit\n" << r.output;
    EXPECT_EQ(Run({drive, "/a=g", "/t=errorlevel"}).code, 'b');
  }
}

TEST_F(RealToolsTest, RunsOnAServedImageTakeTurnsAndEndTheirServers) {
  SKIP_WITHOUT("truncate", "qemu-img", "qemu-nbd");
  Do("truncate -s 8M disk.img && qemu-img convert -O qcow2 disk.img disk.qcow2");
  inst_.AddProfileLine("DISK81=disk.qcow2");
  // A failing run (nothing stored yet) has ended its server when it ends.
  EXPECT_EQ(Run({"/d=x81", "/e=7", "/a=g", "/t=errorlevel"}).code, 7);
  EXPECT_FALSE(LockedByAnyone(Path("disk.qcow2")));
  // Runs at once: each waits for the one before, whose server is gone by then.
  std::vector<int> codes(6, -1);
  std::vector<std::thread> runs;
  for (int i = 0; i < 6; ++i) {
    runs.emplace_back([&, i] {
      codes[i] =
          Run({"/d=x81", "/a=p", "/t=\"" + std::string(1, static_cast<char>('a' + i)) + "\""}).code;
    });
  }
  for (std::thread& t : runs) t.join();
  EXPECT_EQ(codes, std::vector<int>(6, 0));
  int got = Run({"/d=x81", "/a=g", "/t=errorlevel"}).code;
  EXPECT_TRUE(got >= 'a' && got < 'a' + 6) << got;
  EXPECT_FALSE(LockedByAnyone(Path("disk.qcow2")));
}

// The pid of a child of parent whose command is name, or 0.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
  pid_t pid = 0;
  while (children >> pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string command;
    if (std::getline(comm, command) && command == name) return pid;
  }
  return 0;
}

// Ended: gone, or a zombie that nobody reaps.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(RealToolsTest, AKilledRunTakesItsServerAlong) {
  SKIP_WITHOUT("truncate", "qemu-img", "qemu-nbd");
  Do("truncate -s 8M disk.img && qemu-img convert -O qcow2 disk.img disk.qcow2 && mkdir tmp");
  inst_.AddProfileLine("DISK81=disk.qcow2");
  ASSERT_EQ(Run({"/d=x81", "/a=p", "/t=\"kept\""}).code, 0);
  WriteFile(Path("out.bin"), "old");
  // GET asks before it overwrites out.bin, and waits for a key that never comes.
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  pid_t run = fork();
  if (run == 0) {
    dup2(keys[0], 0);
    close(keys[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    if (chdir(inst_.dir().path().c_str()) != 0) _exit(126);
    setenv("TMPDIR", Path("tmp").c_str(), 1);
    execl(Path("morvex").c_str(), "morvex", "/d=x81", "/a=g", "/t=out.bin", nullptr);
    _exit(127);
  }
  close(keys[0]);
  pid_t server = 0;
  ASSERT_TRUE(WaitFor([&] { return (server = ChildNamed(run, "qemu-nbd")) != 0; }, 20));
  EXPECT_TRUE(WaitFor([&] { return LockedByAnyone(Path("disk.qcow2")); }, 20));
  EXPECT_TRUE(std::filesystem::is_empty(Path("tmp"))) << "the socket's name is gone at once";
  kill(run, SIGKILL);
  waitpid(run, nullptr, 0);
  close(keys[1]);
  EXPECT_TRUE(WaitFor([&] { return Ended(server); }, 5)) << "the server ends too";
  EXPECT_TRUE(WaitFor([&] { return !LockedByAnyone(Path("disk.qcow2")); }, 5));
  EXPECT_TRUE(std::filesystem::is_empty(Path("tmp")));
  EXPECT_EQ(ReadFile(Path("out.bin")), "old");
  RunResult r = Run({"/d=x81", "/a=g", "/t=out.bin", "/b"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(ReadFile(Path("out.bin")), "kept");

  // Killed at any moment, also while the server starts, the run leaves no
  // server behind that holds the image.
  for (int delay_ms = 0; delay_ms <= 40; delay_ms += 2) {
    pid_t show = fork();
    if (show == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (chdir(inst_.dir().path().c_str()) != 0) _exit(126);
      execl(Path("morvex").c_str(), "morvex", "/d=x81", "/a=s", nullptr);
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(show, SIGKILL);
    waitpid(show, nullptr, 0);
  }
  EXPECT_TRUE(WaitFor([&] { return !LockedByAnyone(Path("disk.qcow2")); }, 5))
      << "a server of a killed run still holds the image";
  EXPECT_EQ(Run({"/d=x81", "/a=g", "/t=errorlevel"}).code, 'k');
}

// A stand-in for qemu-nbd that serves the raw file $FLAKY_NBD_FILE on the
// socket it is handed (descriptor 3), as qemu-nbd does, and answers every
// flush with EIO.
const char kFlushFailsServer[] = R"(#!/usr/bin/perl
use strict;
use warnings;
open(my $listen, '+<&=', 3) or die "descriptor 3: $!";
accept(my $c, $listen) or die "accept: $!";
open(my $disk, '+<', 'FLAKY_NBD_FILE') or die "disk: $!";
binmode $disk;
my $size = -s $disk;
sub get {
  my ($n) = @_;
  my $buf = '';
  while (length($buf) < $n) {
    my $got = sysread($c, $buf, $n - length($buf), length($buf));
    return undef if !$got;
  }
  return $buf;
}
sub reply { syswrite($c, pack('N N a8', 0x67446698, $_[0], $_[1]) . ($_[2] // '')); }
syswrite($c, 'NBDMAGICIHAVEOPT' . pack('n', 3));
get(4) // exit 0;
my ($magic, $option, $length) = unpack('a8 N N', get(16) // exit 0);
get($length) if $length;
my $rep = pack('N N', 0x0003e889, 0x045565a9);
syswrite($c, $rep . pack('N N N n Q> n', $option, 3, 12, 0, $size, 1 | 4));
syswrite($c, $rep . pack('N N N', $option, 1, 0));
while (defined(my $request = get(28))) {
  my (undef, undef, $type, $cookie, $offset, $count) = unpack('N n n a8 Q> N', $request);
  exit 0 if $type == 2;
  if ($type == 0) {
    sysseek($disk, $offset, 0);
    sysread($disk, my $data, $count);
    reply(0, $cookie, $data);
  } elsif ($type == 1) {
    my $data = get($count) // exit 0;
    sysseek($disk, $offset, 0);
    syswrite($disk, $data);
    reply(0, $cookie);
  } else {
    reply(5, $cookie);
  }
}
)";

TEST_F(RealToolsTest, AServedImageWhoseFlushFailsFailsTheRun) {
  SKIP_WITHOUT("truncate", "sfdisk", "qemu-img", "perl");
  Do("truncate -s 8M disk.img && echo 'start=63, type=06' | sfdisk -q disk.img");
  Do("qemu-img convert -O vmdk -o subformat=monolithicFlat disk.img disk.vmdk && mkdir bin");
  // The server gets no variable of the run's: the file it serves is
  // written into it.
  std::string server = kFlushFailsServer;
  server.replace(server.find("FLAKY_NBD_FILE"), 14, Path("disk-flat.vmdk"));
  WriteFile(Path("bin/qemu-nbd"), server);
  Do("chmod 755 bin/qemu-nbd");
  inst_.AddProfileLine("DISK81=disk.vmdk");
  auto run = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"PATH=" + Path("bin") + ":" + getenv("PATH"), Path("morvex")};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/env", all, inst_.dir().path());
  };
  RunResult show = run({"/d=x81"});
  std::vector<std::string> body = Body(show);
  ASSERT_GE(body.size(), 2u) << "the stand-in serves the disk";
  EXPECT_EQ(body[1], "63 [28794] [44185]") << show.output;
  for (const std::vector<std::string>& action :
       {std::vector<std::string>{"/a=p", "/t=\"x\""}, {"/a=d", "/r=2", "/b"}}) {
    SCOPED_TRACE(action[0]);
    std::vector<std::string> args = {"/d=x81"};
    args.insert(args.end(), action.begin(), action.end());
    RunResult r = run(args);
    EXPECT_EQ(r.code, 255) << r.output;
    ASSERT_FALSE(Body(r).empty()) << r.output;
    EXPECT_EQ(Body(r).back(), "[36412 187]129: [bios 187]") << r.output;
  }
}

TEST_F(RealToolsTest, AnEmulatorImageThatCanOnlyBeReadGives03hOnWrite) {
  SKIP_WITHOUT("truncate", "sfdisk", "qemu-img", "qemu-nbd", "setpriv");
  Do("truncate -s 8M disk.img && echo 'start=63, type=06' | sfdisk -q disk.img");
  Do("qemu-img convert -O qcow2 disk.img disk.qcow2 && chmod 444 disk.qcow2");
  inst_.AddProfileLine("DISK81=disk.qcow2");
  namespace fs = std::filesystem;
  fs::permissions(inst_.dir().path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
  fs::permissions(Path("morvex"), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  const std::string qcow2 = Disk("disk.qcow2");
  // Root may write any file: the runs are nobody's.
  auto as_user = [&](std::vector<std::string> args) {
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    Path("morvex")};
    all.insert(all.end(), args.begin(), args.end());
    return IsRoot() ? RunProgram("/usr/bin/setpriv", all, inst_.dir().path())
                    : RunProgram(Path("morvex"), args, inst_.dir().path());
  };
  std::vector<std::string> body = Body(as_user({"/d=x81"}));
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(body[1], "63 [28794] [44185]");
  RunResult r = as_user({"/d=x81", "/a=p", "/t=\"x\""});
  EXPECT_EQ(r.code, 255);
  // The notes say which image and why: its owner has no write bit.
  EXPECT_EQ(Body(r), (std::vector<std::string>{"[36412 3]129: [bios 3]",
                                               "[56404 81h " + Path("disk.qcow2") + "]: [56413]",
                                               "[56403 81h DISK81 " + Path("Morvex.INI") + "]"}))
      << r.output;
  EXPECT_EQ(Disk("disk.qcow2"), qcow2);
}

}  // namespace
}  // namespace testkit
