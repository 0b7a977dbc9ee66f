// The image provider of the BIOS disk services: geometry, transfers, status
// bytes and the lock, on real files in a scratch directory.
#include "platform/bios_disk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/disk_host.h"
#include "seams/disks.h"
#include "seams/fault_plan.h"
#include "testkit.h"

namespace {

using testkit::ScratchDir;

constexpr uint8_t kDrive = 0x80;

class ImageDiskTest : public ::testing::Test {
 protected:
  void SetUp() override { seams::ResetDisks(); }
  void TearDown() override { seams::ResetDisks(); }

  std::string Path(const std::string& name) const { return dir_ / name; }
  void Map(const std::string& path, uint8_t sectors = 0, uint8_t drive = kDrive) {
    platform::BiosMapDrive(drive, reinterpret_cast<const uint8_t*>(path.data()),
                           static_cast<uint8_t>(path.size()), sectors);
  }
  ScratchDir dir_;
};

// The geometry as function 08h reports it, decoded here on its own.
struct Reported {
  int sectors = -1;
  int heads = -1;
  int cylinders = -1;
  uint8_t status = 0;
  bool ok = false;
};

Reported DriveParams(uint8_t drive = kDrive) {
  Reported r;
  uint8_t ch = 0, cl = 0, dh = 0;
  r.ok = platform::BiosGetDriveParams(drive, &ch, &cl, &dh, &r.status);
  if (r.ok) {
    r.sectors = cl & 0x3F;
    r.heads = dh + 1;
    r.cylinders = (((cl >> 6) << 8) | ch) + 1;
  }
  return r;
}

// CX as the BIOS takes it.
uint16_t Cx(int cylinder, int sector) {
  return static_cast<uint16_t>(((cylinder & 0xFF) << 8) | ((cylinder >> 2) & 0xC0) | sector);
}

bool Read(int cylinder, int head, int sector, std::string* out, uint8_t* status,
          uint8_t drive = kDrive) {
  uint8_t buffer[512];
  bool ok = platform::BiosTransfer(false, drive, 1, static_cast<uint8_t>(head),
                                   Cx(cylinder, sector), buffer, status);
  if (ok && out != nullptr) out->assign(reinterpret_cast<char*>(buffer), 512);
  return ok;
}

bool Write(int cylinder, int head, int sector, const std::string& bytes, uint8_t* status) {
  std::string b = bytes;
  b.resize(512, '\0');
  return platform::BiosTransfer(true, kDrive, 1, static_cast<uint8_t>(head), Cx(cylinder, sector),
                                reinterpret_cast<uint8_t*>(b.data()), status);
}

// A partition entry with its CHS fields as the bytes a tool wrote them:
// head, sector byte (cylinder bits 8..9 on top), cylinder low byte.
struct Entry {
  int sh, scl, sch, eh, ecl, ech;
  uint32_t start, count;
};

// A master boot record with signature AA55h and the given entries.
std::string Record(std::initializer_list<Entry> entries) {
  std::string mbr(512, '\0');
  size_t e = 446;
  for (const Entry& x : entries) {
    const int fields[] = {0x80, x.sh, x.scl, x.sch, 0x83, x.eh, x.ecl, x.ech};
    for (int i = 0; i < 8; ++i) mbr[e + i] = static_cast<char>(fields[i]);
    for (int i = 0; i < 4; ++i) {
      mbr[e + 8 + i] = static_cast<char>((x.start >> (8 * i)) & 0xFF);
      mbr[e + 12 + i] = static_cast<char>((x.count >> (8 * i)) & 0xFF);
    }
    e += 16;
  }
  mbr[510] = 0x55;
  mbr[511] = static_cast<char>(0xAA);
  return mbr;
}

// An image file of the given size (sparse) whose first sector is mbr.
void MakeImage(const std::string& path, uint64_t bytes, const std::string& mbr) {
  testkit::WriteFile(path, mbr.substr(0, bytes < mbr.size() ? bytes : mbr.size()));
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
}

struct GeometryCase {
  const char* name;
  uint64_t bytes;
  std::string mbr;
  uint8_t forced;
  int sectors, heads, cylinders;
};

std::ostream& operator<<(std::ostream& os, const GeometryCase& c) { return os << c.name; }

TEST_F(ImageDiskTest, GeometryFromImages) {
  const uint64_t mib64 = 64ull << 20;
  const GeometryCase cases[] = {
      {"table of 63 x 16", 63 * 16 * 4 * 512ull,
       testkit::MasterBootRecord(63, 63 * 16 * 4 - 63, 16, 63), 0, 63, 16, 4},
      {"table of 32 x 64", 32 * 64 * 3 * 512ull,
       testkit::MasterBootRecord(32, 32 * 64 * 3 - 32, 64, 32), 0, 32, 64, 3},
      {"table of 17 x 4", 17 * 4 * 10 * 512ull,
       testkit::MasterBootRecord(17, 17 * 4 * 10 - 17, 4, 17), 0, 17, 4, 10},
      // sfdisk on 64 MiB: 63 to the last sector, CHS 0/1/1 to 8/40/32.
      {"sfdisk on 64 MiB", mib64, Record({{1, 1, 0, 40, 0x20, 8, 63, 131072 - 63}}), 0, 63, 255, 8},
      {"partition at 2048, 0/32/33 to 8/40/32", mib64,
       Record({{32, 33, 0, 40, 0x20, 8, 2048, 131072 - 2048}}), 0, 63, 255, 8},
      {"two entries, 0/1/1 to 1/3/17 and 2/0/1 to 9/3/17", 17 * 4 * 10 * 512ull,
       Record({{1, 1, 0, 3, 17, 1, 17, 119}, {0, 1, 2, 3, 17, 9, 136, 544}}), 0, 17, 4, 10},
      // Sectors 10..20 of the first track fit every geometry of 20 or more.
      {"inside the first track: most sectors win", 63 * 255 * 2 * 512ull,
       Record({{0, 10, 0, 0, 20, 0, 9, 11}}), 0, 63, 255, 2},
      {"no table", 63 * 255 * 3 * 512ull, std::string(512, '\0'), 0, 63, 255, 3},
      {"signature, no entry", 100 * 512ull, Record({}), 0, 63, 255, 1},
      {"large-disk markers only", 63 * 255 * 5 * 512ull,
       Record({{254, 0xFF, 0xFF, 254, 0xFF, 0xFF, 20000000, 100000}}), 0, 63, 255, 5},
      {"start CHS 0/0/1 but LBA 63: fits no geometry", 63 * 16 * 4 * 512ull,
       Record({{0, 1, 0, 15, 63, 3, 63, 4032 - 63}}), 0, 63, 255, 1},
      {"shorter than a track", 10 * 512ull, std::string(512, '\0'), 0, 10, 255, 1},
      {"table of 63 on 40 sectors", 40 * 512ull,
       testkit::MasterBootRecord(63, 63 * 16 * 4 - 63, 16, 63), 0, 40, 16, 1},
      {"a partial sector at the end", 63 * 512ull + 300, std::string(512, '\0'), 0, 63, 255, 1},
      {"one sector", 512ull, std::string(512, '\0'), 0, 1, 255, 1},
      {"forced 17 over a table of 63", 63 * 16 * 4 * 512ull,
       testkit::MasterBootRecord(63, 63 * 16 * 4 - 63, 16, 63), 17, 17, 255, 1},
      {"forced 17 on its own table", 17 * 4 * 10 * 512ull,
       testkit::MasterBootRecord(17, 17 * 4 * 10 - 17, 4, 17), 17, 17, 4, 10},
      {"forced 63 on 10 sectors", 10 * 512ull, std::string(512, '\0'), 63, 10, 255, 1},
      {"many cylinders are capped", 2048ull * 255 * 63 * 512, std::string(512, '\0'), 0, 63, 255,
       1024},
  };
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c);
    seams::ResetDisks();
    std::string path = Path("geometry.img");
    MakeImage(path, c.bytes, c.mbr);
    Map(path, c.forced);
    Reported r = DriveParams();
    ASSERT_TRUE(r.ok) << int(r.status);
    EXPECT_EQ(r.sectors, c.sectors);
    EXPECT_EQ(r.heads, c.heads);
    EXPECT_EQ(r.cylinders, c.cylinders);
  }
}

// QEMU's own guess of the track, which it hands a guest: the end CHS fields
// of the first entry with an end head, when they make 1..16383 cylinders
// and 16 heads or fewer; else 63. No guess to weigh when the owner forces
// the sectors per track.
TEST_F(ImageDiskTest, TheEmulatorsGuessOfTheTrack) {
  const uint64_t mib18 = 18ull << 20;
  struct Case {
    const char* name;
    uint64_t bytes;
    std::string mbr;
    uint8_t forced;
    int ours, emulators;
  } cases[] = {
      // sfdisk on 18 MiB, 2048 + 30720: CHS 0/32/33 to 2/10/8 (255 x 63).
      {"sfdisk on 18 MiB", mib18, Record({{32, 33, 0, 10, 8, 2, 2048, 30720}}), 0, 63, 8},
      {"the same, forced", mib18, Record({{32, 33, 0, 10, 8, 2, 2048, 30720}}), 63, 63, 0},
      // 8/40/32 names 41 heads: more than 16, so QEMU takes 16 x 63.
      {"sfdisk on 64 MiB", 64ull << 20, Record({{1, 1, 0, 40, 0x20, 8, 63, 131072 - 63}}), 0, 63,
       63},
      {"table of 17 x 4", 17 * 4 * 10 * 512ull,
       testkit::MasterBootRecord(17, 17 * 4 * 10 - 17, 4, 17), 0, 17, 17},
      // An entry that ends on head 0 is passed over for the next one.
      {"first entry ends on head 0", 17 * 4 * 10 * 512ull,
       Record({{1, 1, 0, 0, 9, 0, 17, 8}, {0, 1, 2, 3, 17, 9, 136, 544}}), 0, 63, 17},
      // 15/63 makes no cylinder of a disk of 500 sectors.
      {"fewer sectors than a cylinder", 500 * 512ull, Record({{1, 1, 0, 15, 63, 0, 63, 400}}), 0,
       63, 63},
      {"no table", 63 * 255 * 3 * 512ull, std::string(512, '\0'), 0, 63, 63},
      {"shorter than a track", 10 * 512ull, std::string(512, '\0'), 0, 10, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seams::ResetDisks();
    std::string path = Path("guess.img");
    MakeImage(path, c.bytes, c.mbr);
    Map(path, c.forced);
    EXPECT_EQ(platform::BiosEmulatorSectors(kDrive), 0);  // not in use yet
    Reported r = DriveParams();
    ASSERT_TRUE(r.ok) << int(r.status);
    EXPECT_EQ(r.sectors, c.ours);
    EXPECT_EQ(platform::BiosEmulatorSectors(kDrive), c.emulators);
  }
}

// An image shorter than one sector holds no track: a missing drive.
TEST_F(ImageDiskTest, ImageShorterThanASectorIsNoDrive) {
  for (uint64_t bytes : {0ull, 1ull, 511ull}) {
    SCOPED_TRACE(bytes);
    seams::ResetDisks();
    std::string path = Path("short.img");
    MakeImage(path, bytes, "");
    Map(path, 0);
    Reported r = DriveParams();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 0xAA);
  }
}

TEST_F(ImageDiskTest, ReadsAndWritesTheAddressedSector) {
  std::string image = testkit::BlankImage(63 * 16 * 4);
  testkit::SetSector(&image, 1, testkit::MasterBootRecord(63, 63 * 16 * 4 - 63, 16, 63));
  for (int s = 2; s <= static_cast<int>(image.size() / 512); ++s) {
    testkit::SetSector(&image, s, std::string(512, static_cast<char>(s * 7)));
  }
  std::string path = Path("disk.img");
  testkit::WriteFile(path, image);
  Map(path);

  struct Case {
    int c, h, s, lba;
  } cases[] = {{0, 0, 1, 0},  {0, 0, 5, 4},    {0, 0, 63, 62},
               {0, 1, 1, 63}, {1, 0, 1, 1008}, {3, 15, 63, 4031}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c << "/" << c.h << "/" << c.s);
    std::string got;
    uint8_t status = 0x55;
    ASSERT_TRUE(Read(c.c, c.h, c.s, &got, &status));
    EXPECT_EQ(status, 0x55) << "status written on success";
    EXPECT_EQ(got, testkit::SectorOf(image, c.lba + 1));
  }

  uint8_t status = 0;
  std::string data(512, 'W');
  data[0] = 'F';
  ASSERT_TRUE(Write(1, 2, 3, data, &status));
  ASSERT_TRUE(platform::BiosCommit(kDrive, &status));
  std::string after = testkit::ReadFile(path);
  ASSERT_EQ(after.size(), image.size()) << "a write must not grow or cut the image";
  int lba = (1 * 16 + 2) * 63 + 2;
  EXPECT_EQ(testkit::SectorOf(after, lba + 1), data);
  testkit::SetSector(&image, lba + 1, data);
  EXPECT_EQ(after, image) << "only the addressed sector changes";
}

TEST_F(ImageDiskTest, AddressesOutsideTheImageGive04h) {
  std::string path = Path("disk.img");
  std::string image = testkit::BlankImage(17 * 4 * 2);
  testkit::SetSector(&image, 1, testkit::MasterBootRecord(17, 17 * 4 * 2 - 17, 4, 17));
  testkit::WriteFile(path, image);
  Map(path);
  ASSERT_EQ(DriveParams().sectors, 17);
  struct Case {
    int c, h, s;
  } cases[] = {{0, 0, 0}, {0, 0, 18}, {0, 0, 63}, {0, 4, 1}, {2, 0, 1}, {1023, 3, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.c << "/" << c.h << "/" << c.s);
    uint8_t status = 0;
    EXPECT_FALSE(Read(c.c, c.h, c.s, nullptr, &status));
    EXPECT_EQ(status, 0x04);
    status = 0;
    EXPECT_FALSE(Write(c.c, c.h, c.s, "x", &status));
    EXPECT_EQ(status, 0x04);
  }
  // Two sectors from the last one run past the end.
  uint8_t buffer[1024];
  uint8_t status = 0;
  EXPECT_FALSE(platform::BiosTransfer(false, kDrive, 2, 3, Cx(1, 17), buffer, &status));
  EXPECT_EQ(status, 0x04);
  EXPECT_EQ(testkit::ReadFile(path), image);
}

TEST_F(ImageDiskTest, ShortImageReadsWhatItHoldsOnly) {
  std::string path = Path("short.img");
  std::string image = testkit::BlankImage(5);
  testkit::SetSector(&image, 5, std::string(512, 'e'));
  testkit::WriteFile(path, image + "tail");  // and a partial sixth sector
  Map(path);
  Reported r = DriveParams();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.sectors, 5);
  std::string got;
  uint8_t status = 0;
  ASSERT_TRUE(Read(0, 0, 5, &got, &status));
  EXPECT_EQ(got, std::string(512, 'e'));
  EXPECT_FALSE(Read(0, 0, 6, &got, &status));
  EXPECT_EQ(status, 0x04);
}

// A drive's actor: her rights open its image, whoever owns it; without an
// actor root's own image opens with root's rights again.
TEST_F(ImageDiskTest, TheDrivesActorOpensItsImage) {
  if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  struct passwd* u2 = getpwnam("morvex-u2");
  if (u2 == nullptr) SKIP_FOR_MISSING_TOOL("test account morvex-u2");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  testkit::WriteFile(Path("roots.img"), std::string(64 * 512, 'r'));
  ASSERT_EQ(chmod(Path("roots.img").c_str(), 0600), 0);
  testkit::WriteFile(Path("hers.img"), std::string(64 * 512, 'h'));
  ASSERT_EQ(chown(Path("hers.img").c_str(), u2->pw_uid, u2->pw_gid), 0);
  ASSERT_EQ(chmod(Path("hers.img").c_str(), 0600), 0);

  Map(Path("roots.img"));
  platform::posix::SetDriveActor(kDrive, u2->pw_uid);
  Reported r = DriveParams();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0xAA);
  EXPECT_EQ(platform::BiosFailureNote(kDrive), platform::kBiosNoteNoAccessAs);
  uint8_t who[255];
  EXPECT_EQ(
      std::string(reinterpret_cast<char*>(who), platform::BiosNoteDetail(kDrive, who, sizeof who)),
      "morvex-u2");

  Map(Path("hers.img"));
  std::string got;
  uint8_t status = 0;
  ASSERT_TRUE(Read(0, 0, 1, &got, &status));
  EXPECT_EQ(got, std::string(512, 'h'));
  ASSERT_TRUE(Write(0, 0, 1, std::string(512, 'w'), &status));

  Map(Path("roots.img"));
  platform::posix::SetDriveActor(kDrive, platform::posix::kNoActor);
  ASSERT_TRUE(Read(0, 0, 1, &got, &status));
  EXPECT_EQ(got, std::string(512, 'r'));
}

TEST_F(ImageDiskTest, DrivesThatCannotBeOpenedGiveAAh) {
  ASSERT_EQ(mkdir(Path("dir").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0644), 0);
  testkit::WriteFile(Path("file"), "");
  const struct {
    const char* name;
    std::string path;  // empty: not mapped
    uint8_t note;      // why, for the message
  } cases[] = {{"unmapped", "", platform::kBiosNoteNotMapped},
               {"missing file", Path("missing.img"), platform::kBiosNoteNotFound},
               {"directory", Path("dir"), platform::kBiosNoteDirectory},
               {"fifo", Path("fifo"), platform::kBiosNoteNotDisk},
               {"missing directory", Path("missing/x.img"), platform::kBiosNoteNotFound},
               {"a file in place of a directory", Path("file/x.img"), platform::kBiosNoteNotFound},
               {"an empty file", Path("file"), platform::kBiosNoteTooShort}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seams::ResetDisks();
    if (!c.path.empty()) Map(c.path);
    Reported r = DriveParams();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 0xAA);
    EXPECT_EQ(platform::BiosFailureNote(kDrive), c.note);
    uint8_t tried[255];
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tried),
                          platform::BiosDrivePath(kDrive, tried, sizeof tried)),
              c.path);
    uint8_t status = 0;
    EXPECT_FALSE(Read(0, 0, 1, nullptr, &status));
    EXPECT_EQ(status, 0xAA);
    status = 0;
    EXPECT_FALSE(Write(0, 0, 1, "x", &status));
    EXPECT_EQ(status, 0xAA);
  }
  EXPECT_FALSE(testkit::Exists(Path("missing.img"))) << "nothing is created";
}

TEST_F(ImageDiskTest, BackslashesSeparateDirectories) {
  ASSERT_EQ(mkdir(Path("img").c_str(), 0755), 0);
  testkit::WriteFile(Path("img/disk.img"), testkit::BlankImage(63));
  Map(dir_.path() + "\\img\\disk.img");
  EXPECT_TRUE(DriveParams().ok);
}

// Runs fn in a child process and returns its exit code.
template <typename F>
int InChild(F fn) {
  pid_t pid = fork();
  if (pid == 0) {
    seams::ResetDisks();  // the parent's open images stay the parent's
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ImageDiskTest, ReadOnlyImageReadsButWritesGive03h) {
  std::string path = Path("ro.img");
  std::string image = testkit::BlankImage(63);
  testkit::SetSector(&image, 2, std::string(512, 'r'));
  testkit::WriteFile(path, image);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // Root may write any file, so the check runs as an ordinary user.
  int code = InChild([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
    Map(path);
    std::string got;
    uint8_t status = 0;
    if (!Read(0, 0, 2, &got, &status) || got != std::string(512, 'r')) return 11;
    if (Write(0, 0, 2, "x", &status)) return 12;
    return status == 0x03 ? 0 : 13;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(testkit::ReadFile(path), image);
}

// Writes go to the kernel's cache (no O_DSYNC: a flush for every sector
// would cost a flush of the device each); the commit makes them durable.
TEST_F(ImageDiskTest, WritesAreCachedUntilTheCommit) {
  std::string path = Path("disk.img");
  testkit::WriteFile(path, testkit::BlankImage(63));
  Map(path);
  uint8_t status = 0;
  // Nothing written, nothing to commit: the image is not even opened.
  EXPECT_TRUE(platform::BiosCommit(kDrive, &status));
  EXPECT_TRUE(platform::BiosCommit(0x81, &status)) << "an unmapped drive has nothing to commit";
  ASSERT_TRUE(Write(0, 0, 2, "cached", &status));
  // Find the open image among our descriptors and look at its flags.
  bool found = false;
  for (int fd = 0; fd < 1024 && !found; ++fd) {
    char link[4096];
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = readlink(proc.c_str(), link, sizeof link - 1);
    if (n <= 0 || std::string(link, static_cast<size_t>(n)) != path) continue;
    found = true;
    int flags = fcntl(fd, F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
    EXPECT_EQ(flags & (O_DSYNC | O_SYNC), 0);
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(platform::BiosCommit(kDrive, &status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testkit::SectorOf(testkit::ReadFile(path), 2).substr(0, 6), "cached");
}

// Writes to neighbouring sectors, upwards or downwards, reach the image in
// one call; a read, a write elsewhere, the commit and the end of the process
// each write out what waits, so every read sees every write before it.
TEST_F(ImageDiskTest, GatheredWritesReachTheImageInOrder) {
  std::string path = Path("disk.img");
  std::string image = testkit::BlankImage(63 * 16 * 2);
  testkit::WriteFile(path, image);
  Map(path);
  uint8_t status = 0;
  auto sector = [](char c) { return std::string(512, c); };
  for (int s = 63; s >= 60; --s) ASSERT_TRUE(Write(0, 0, s, sector('d' + (63 - s)), &status));
  std::string got;
  ASSERT_TRUE(Read(0, 0, 61, &got, &status));
  EXPECT_EQ(got, sector('f'));
  for (int s = 2; s <= 4; ++s) ASSERT_TRUE(Write(0, 0, s, sector('a' + (s - 2)), &status));
  ASSERT_TRUE(Write(0, 0, 30, sector('x'), &status));  // elsewhere: 2..4 go out first
  ASSERT_TRUE(Write(0, 0, 30, sector('y'), &status));  // the same sector once more
  ASSERT_TRUE(platform::BiosCommit(kDrive, &status));
  for (int s : {2, 3, 4}) testkit::SetSector(&image, s, sector('a' + (s - 2)));
  for (int s = 60; s <= 63; ++s) testkit::SetSector(&image, s, sector('d' + (63 - s)));
  testkit::SetSector(&image, 30, sector('y'));
  EXPECT_TRUE(testkit::ReadFile(path) == image);
  // A run that ends without a commit (a failed action) still reaches the
  // image when the process ends.
  seams::ResetDisks();  // the child takes the lock
  fflush(nullptr);
  int code = InChild([&] {
    Map(path);
    uint8_t st = 0;
    if (!Write(0, 0, 10, sector('z'), &st) || !Write(0, 0, 11, sector('z'), &st)) return 20;
    std::exit(0);
  });
  EXPECT_EQ(code, 0);
  std::string after = testkit::ReadFile(path);
  EXPECT_TRUE(testkit::SectorOf(after, 10) == sector('z'));
  EXPECT_TRUE(testkit::SectorOf(after, 11) == sector('z'));
}

// The memory disk counts the commits, notes the writes before each, and can
// fail one of them.
TEST_F(ImageDiskTest, MemoryDiskRecordsAndFailsCommits) {
  seams::MemoryDisk m;
  m.bytes.assign(63 * 16 * 512, 0);
  seams::AttachMemoryDisk(kDrive, &m);
  uint8_t status = 0;
  ASSERT_TRUE(Write(0, 0, 5, "one", &status));
  ASSERT_TRUE(Write(0, 0, 6, "two", &status));
  EXPECT_TRUE(platform::BiosCommit(kDrive, &status));
  seams::PlanFault({seams::Op::kDiskCommit, 1, -1, false, 0xCC});  // the next commit
  ASSERT_TRUE(Write(0, 0, 7, "three", &status));
  EXPECT_FALSE(platform::BiosCommit(kDrive, &status));
  EXPECT_EQ(status, 0xCC);
  EXPECT_TRUE(platform::BiosCommit(kDrive, &status));
  EXPECT_EQ(m.commit_calls, 3);
  EXPECT_EQ(m.commits, (std::vector<size_t>{2, 3}));
  ASSERT_EQ(m.written.size(), 3u);
  EXPECT_EQ(std::string(m.written[2].begin(), m.written[2].begin() + 5), "three");
  EXPECT_EQ(m.written[2].size(), 512u);
}

// The fault plan lands on a real image as on a memory disk: a failing call
// transfers nothing, a spent fault lets the next call through, a persistent
// one fails every call of its sector.
TEST_F(ImageDiskTest, PlannedFaultsLandOnTheImage) {
  std::string path = Path("disk.img");
  testkit::WriteFile(path, testkit::BlankImage(63 * 16 * 2));
  Map(path);
  seams::PlanFault({seams::Op::kDiskWrite, 2, -1, false, 0x40});
  seams::PlanFault({seams::Op::kDiskRead, 0, 5, true, 0x20});
  seams::PlanFault({seams::Op::kDiskCommit, 1, -1, false, 0xCC});
  const int injected = seams::FaultsInjected();
  struct Step {
    const char* name;
    bool write;
    int sector;  // 1-based, track 0
    bool ok;
    uint8_t status;
  } steps[] = {
      {"first write", true, 2, true, 0},      {"second write fails", true, 3, false, 0x40},
      {"third write", true, 4, true, 0},      {"read of LBA 5", false, 6, false, 0x20},
      {"and again", false, 6, false, 0x20},   {"a read beside it", false, 5, true, 0},
      {"a write to LBA 5", true, 6, true, 0},
  };
  for (const Step& st : steps) {
    uint8_t status = 0;
    bool ok = st.write ? Write(0, 0, st.sector, st.name, &status)
                       : Read(0, 0, st.sector, nullptr, &status);
    EXPECT_EQ(ok, st.ok) << st.name;
    if (!st.ok) {
      EXPECT_EQ(status, st.status) << st.name;
    }
  }
  uint8_t status = 0;
  EXPECT_FALSE(platform::BiosCommit(kDrive, &status));
  EXPECT_EQ(status, 0xCC);
  EXPECT_TRUE(platform::BiosCommit(kDrive, &status));
  EXPECT_EQ(seams::FaultsInjected() - injected, 4);
  const std::string image = testkit::ReadFile(path);
  EXPECT_EQ(testkit::SectorOf(image, 2).substr(0, 11), "first write");
  EXPECT_EQ(testkit::SectorOf(image, 3), std::string(512, '\0')) << "the failed write";
  EXPECT_EQ(testkit::SectorOf(image, 4).substr(0, 11), "third write");
  EXPECT_EQ(testkit::SectorOf(image, 6).substr(0, 16), "a write to LBA 5");
}

TEST_F(ImageDiskTest, FirstUseLocksTheImageUntilReset) {
  std::string path = Path("disk.img");
  testkit::WriteFile(path, testkit::BlankImage(63));
  Map(path);
  int other = open(path.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0) << "mapping alone opens nothing";
  flock(other, LOCK_UN);
  ASSERT_TRUE(DriveParams().ok);
  EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
  seams::ResetDisks();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);
}

TEST_F(ImageDiskTest, TwoDrivesOnOneImageShareItsLock) {
  std::string path = Path("disk.img");
  testkit::WriteFile(path, testkit::BlankImage(63));
  seams::SetLockWaitMilliseconds(0);
  Map(path, 0, 0x80);
  Map(path, 0, 0x81);
  uint8_t status = 0;
  EXPECT_TRUE(Read(0, 0, 1, nullptr, &status, 0x80));
  EXPECT_TRUE(Read(0, 0, 1, nullptr, &status, 0x81)) << int(status);
}

TEST_F(ImageDiskTest, SecondProcessGivesUpAfterTheWaitWith80h) {
  std::string path = Path("disk.img");
  testkit::WriteFile(path, testkit::BlankImage(63));
  Map(path);
  ASSERT_TRUE(DriveParams().ok);  // the lock is ours
  int code = InChild([&] {
    seams::SetLockWaitMilliseconds(300);
    Map(path);
    auto start = std::chrono::steady_clock::now();
    uint8_t status = 0;
    if (Read(0, 0, 1, nullptr, &status)) return 1;
    auto waited = std::chrono::steady_clock::now() - start;
    if (waited < std::chrono::milliseconds(300)) return 2;
    if (waited > std::chrono::milliseconds(5000)) return 3;
    if (status != 0x80) return 4;
    // Why: the lock held all the while, by the process the lock names.
    if (platform::BiosFailureNote(kDrive) != platform::kBiosNoteLockHeld) return 5;
    uint8_t name[255];
    uint8_t count = 0;
    uint32_t pid = 0;
    if (!platform::BiosLockHolder(kDrive, name, &count, sizeof name, &pid)) return 6;
    return pid == static_cast<uint32_t>(getppid()) && count > 0 ? 0 : 7;
  });
  EXPECT_EQ(code, 0);
}

TEST_F(ImageDiskTest, SecondProcessGetsTheImageWhenTheFirstLetsGo) {
  std::string path = Path("disk.img");
  testkit::WriteFile(path, testkit::BlankImage(63));
  Map(path);
  ASSERT_TRUE(DriveParams().ok);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    seams::ResetDisks();
    seams::SetLockWaitMilliseconds(10000);
    Map(path);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(5);
    auto start = std::chrono::steady_clock::now();
    uint8_t status = 0;
    if (!Read(0, 0, 1, nullptr, &status)) _exit(1);
    _exit(std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(150) ? 0 : 2);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  seams::ResetDisks();  // the first run ends
  int status = 0;
  waitpid(pid, &status, 0);
  close(ready[0]);
  close(ready[1]);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(MemoryDiskTest, FaultsAndLogsAsConfigured) {
  seams::ResetDisks();
  seams::MemoryDisk disk;
  disk.bytes.assign(17 * 2 * 3 * 512, 0);
  disk.sectors_per_track = 17;
  disk.heads = 2;
  seams::PlanFault({seams::Op::kDiskRead, 0, 20, true, 0x40});
  seams::PlanFault({seams::Op::kDiskWrite, 2, -1, false, 0x40});
  seams::AttachMemoryDisk(kDrive, &disk);

  Reported r = DriveParams();
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.sectors, 17);
  EXPECT_EQ(r.heads, 2);
  EXPECT_EQ(r.cylinders, 3);

  uint8_t status = 0;
  EXPECT_TRUE(Read(0, 1, 1, nullptr, &status));   // LBA 17
  EXPECT_FALSE(Read(0, 1, 4, nullptr, &status));  // LBA 20: fails every time
  EXPECT_EQ(status, 0x40);
  EXPECT_FALSE(Read(0, 1, 4, nullptr, &status));
  EXPECT_FALSE(Read(0, 0, 18, nullptr, &status));  // outside the track
  EXPECT_EQ(status, 0x04);
  EXPECT_TRUE(Write(0, 0, 2, "a", &status));   // LBA 1
  EXPECT_FALSE(Write(0, 0, 3, "b", &status));  // the second write fails once
  EXPECT_EQ(status, 0x40);
  EXPECT_TRUE(Write(0, 0, 3, "c", &status));   // LBA 2
  EXPECT_FALSE(Write(3, 0, 1, "d", &status));  // beyond the end
  EXPECT_EQ(status, 0x04);

  EXPECT_EQ(disk.reads, (std::vector<int>{17}));
  EXPECT_EQ(disk.writes, (std::vector<int>{1, 2}));
  EXPECT_EQ(disk.read_calls, 4);
  EXPECT_EQ(disk.write_calls, 4);
  EXPECT_EQ(disk.bytes[512], 'a');
  EXPECT_EQ(disk.bytes[1024], 'c');

  disk.read_only = true;
  EXPECT_FALSE(Write(0, 0, 2, "e", &status));
  EXPECT_EQ(status, 0x03);
  EXPECT_EQ(disk.bytes[512], 'a');
  seams::ResetDisks();
}

}  // namespace
