// BIOS disk services on a POSIX host. A drive is a raw image file or block
// device mapped by BiosMapDrive, or nothing (AAh). A layer set with
// SetDiskLayer may stand in front of the images (disk_host.h).
//
// An image is opened at its first use, read-write when the system allows it
// and an image file has its owner's write bit (root too keeps off a file its
// owner made read-only), else read-only; it is never created. At the same moment the provider takes
// an exclusive flock on it, held until the process ends (or the drive is mapped anew), and
// settles its geometry:
//   - sectors per track: the geometry under which the CHS fields of the
//     partition table agree with its LBA fields (searched under the forced
//     SECTORShh value when it is given), for an image file and a block
//     device alike; else the forced value; else for a block device the
//     kernel's geometry (HDIO_GETGEO); else 63;
//   - never more sectors per track than the image holds: an image shorter
//     than a track reports its whole number of sectors as the track (an
//     empty image reports 0);
//   - heads: from the same source, else 255; cylinders: the whole cylinders
//     the image holds, 1..1024.
// Writes go to the kernel's cache; BiosCommit makes them durable with one
// fdatasync (a block device then also flushes its own cache), also those an
// earlier run left in the cache: a run's first commit always flushes. Single-sector
// writes to neighbouring sectors (upwards or downwards, as the actions write)
// are gathered into one run that reaches the image in one call when the run
// ends: at a write elsewhere, a read, BiosFinishWrites, the commit, when the
// image is closed, or when the process ends. A write error of the run is
// reported there; the core ends every action, and every run, with a call that
// reports it (the last two are only for a process that ends otherwise).
// The first single-sector read of the image's front (track 0 and up to LBA
// 64) reads the whole front in one call, and that of another track the
// track; the copy serves the later reads until the next write, so each
// sector is read once a run. The run holds the image's lock, so no other
// run changes it in between.
// Backslashes in a mapped path are taken as directory separators, as the
// DOS file layer takes them. An image that another program holds a lock on,
// and an image in an emulator's format, are the business of
// image_server.cpp.
#include "platform/bios_disk.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <linux/loop.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/as_user.h"
#include "platform/posix/disk_host.h"
#include "platform/posix/dos_files_host.h"
#include "platform/posix/image_formats.h"
#include "platform/posix/image_server.h"
#include "platform/posix/ownership.h"

namespace platform {

namespace {

using posix::kStatusNotReady;
using posix::kStatusSectorNotFound;
using posix::kStatusTimeOut;
using posix::kStatusUndefined;
using posix::kStatusWriteProtected;

constexpr int kSectorBytes = 512;
constexpr int kDefaultLockWaitMs = 30000;
constexpr int kLockPollMs = 20;
constexpr uint32_t kDefaultSectors = 63;
constexpr uint32_t kDefaultHeads = 255;
constexpr uint32_t kMaxCylinders = 1024;

constexpr long long kWaitNoticeUs = 1000000;

BiosWaitNotice g_wait_notice = nullptr;

struct Geometry {
  uint32_t sectors = 0;  // per track, 0..63
  uint32_t heads = 1;    // 1..256
  uint32_t cylinders = 1;
};

struct Drive {
  // The mapping.
  std::string path;  // empty: not mapped
  uint8_t forced_sectors = 0;
  const char* format = nullptr;   // as FORMAThh names it; nullptr: by the name
  uid_t actor = posix::kNoActor;  // whose rights open the image (SetDriveActor)
  // The open image: with whose rights it is used.
  posix::Identity identity;  // another user's, when acting as her
  bool acting = false;       // identity is in use
  std::string detail;        // the users the note names
  std::string others;        // who besides the running user and root controls it
  // The open image.
  int fd = -1;
  bool writable = false;
  uint8_t read_only_note = platform::kBiosNoteOnlyRead;  // the note of a write to a read-only image
  bool uncommitted = false;                              // written since the last commit
  dev_t dev = 0;
  ino_t ino = 0;
  // A loop device: the file behind it, held open and locked as well.
  int backing_fd = -1;
  dev_t backing_dev = 0;
  ino_t backing_ino = 0;
  uint64_t total = 0;  // whole sectors in the image
  Geometry geometry;
  posix::ServedImage* served = nullptr;    // an emulator's format, through qemu-nbd
  uint32_t emulator_sectors = 0;           // QEMU's guess of the sectors per track; 0: none
  uint8_t note = platform::kBiosNoteNone;  // on the failure of the first use
};

std::array<Drive, 256> g_drives;

// The gathered writes, one run for the whole process.
constexpr uint32_t kMaxRunSectors = 128;
struct Run {
  Drive* drive = nullptr;  // nullptr: no run
  uint64_t lba = 0;        // the lowest sector of the run
  uint32_t count = 0;
  bool downwards = false;      // written from the highest sector down
  std::vector<uint8_t> bytes;  // the sectors in the order they were written
};
Run g_run;

// Reads or writes the image: its file, or its server.
bool ImageIo(Drive* d, bool write, uint8_t* buffer, size_t size, off_t offset, uint8_t* status);

// Writes the run to its image; true when there was none.
bool FlushRun(uint8_t* status) {
  if (g_run.drive == nullptr) return true;
  Drive* d = g_run.drive;
  g_run.drive = nullptr;
  size_t size = static_cast<size_t>(g_run.count) * kSectorBytes;
  if (g_run.downwards) {  // into the order of the sectors on the disk
    std::vector<uint8_t> ordered(size);
    for (uint32_t i = 0; i < g_run.count; ++i) {
      std::memcpy(ordered.data() + (g_run.count - 1 - i) * kSectorBytes,
                  g_run.bytes.data() + i * kSectorBytes, kSectorBytes);
    }
    g_run.bytes.swap(ordered);
  }
  bool ok = ImageIo(d, true, g_run.bytes.data(), size, static_cast<off_t>(g_run.lba * kSectorBytes),
                    status);
  g_run.bytes.clear();
  return ok;
}

// A write of one sector joins the run when it lies next to it in the same
// direction; otherwise the run is written first and a new one starts.
bool GatherWrite(Drive* d, uint64_t lba, const uint8_t* buffer, uint8_t* status) {
  Run& r = g_run;
  bool joins = false;
  if (r.drive == d && r.count < kMaxRunSectors) {
    if (lba == r.lba + r.count && (r.count == 1 || !r.downwards)) {
      r.downwards = false;
      joins = true;
    } else if (lba + 1 == r.lba && (r.count == 1 || r.downwards)) {
      r.downwards = true;
      r.lba = lba;
      joins = true;
    }
  }
  if (!joins) {
    if (!FlushRun(status)) return false;
    r.drive = d;
    r.lba = lba;
    r.count = 0;
    r.downwards = false;
  }
  r.bytes.insert(r.bytes.end(), buffer, buffer + kSectorBytes);
  ++r.count;
  return true;
}

// Copies of sectors read, for the reads that follow: the front of the image
// (track 0 and the sectors up to LBA 64, where a CD's volume would begin:
// every run reads them), and the track read last elsewhere. A copy covers
// span sectors from lba, of which the first count are read; the front
// starts with the first sector, which the opening of the image has read.
constexpr uint32_t kFrontSectors = 65;
struct SectorCopy {
  Drive* drive = nullptr;  // nullptr: none
  uint64_t lba = 0;
  uint32_t span = 0;
  uint32_t count = 0;
  uint8_t bytes[kFrontSectors * kSectorBytes];
};
SectorCopy g_front;
SectorCopy g_track;

void ForgetCopies(const Drive* d) {
  if (d == nullptr || g_front.drive == d) g_front.drive = nullptr;
  if (d == nullptr || g_track.drive == d) g_track.drive = nullptr;
}

// One sector, from the copy that covers it (the rest of the copy read now
// when it is not there), so that each sector is read once a run. A copy
// that cannot be read as a whole leaves the sector to be read on its own.
bool ReadThroughTrack(Drive* d, uint64_t lba, uint8_t* buffer, uint8_t* status) {
  SectorCopy& c = lba < kFrontSectors ? g_front : g_track;
  if (c.drive != d || lba < c.lba || lba >= c.lba + c.span) {
    uint64_t spt = d->geometry.sectors;
    uint64_t first = &c == &g_front ? 0 : lba - lba % spt;
    uint64_t span = &c == &g_front ? kFrontSectors : spt;
    c.drive = d;
    c.lba = first;
    c.span = static_cast<uint32_t>(first + span <= d->total ? span : d->total - first);
    c.count = 0;
  }
  if (lba >= c.lba + c.count) {
    uint8_t ignored = 0;
    if (!ImageIo(d, false, c.bytes + c.count * kSectorBytes,
                 static_cast<size_t>(c.span - c.count) * kSectorBytes,
                 static_cast<off_t>((c.lba + c.count) * kSectorBytes), &ignored)) {
      c.drive = nullptr;
      return ImageIo(d, false, buffer, kSectorBytes, static_cast<off_t>(lba * kSectorBytes),
                     status);
    }
    c.count = c.span;
  }
  std::memcpy(buffer, c.bytes + (lba - c.lba) * kSectorBytes, kSectorBytes);
  return true;
}

// The program's end (EndRun) has made every held-back write and reported
// its failure (BiosFinishWrites); a process that ends otherwise still gets
// them written, as a BIOS would have written them. Then the servers of
// served images end, so that their locks are gone with the process.
struct FlushAtExit {
  ~FlushAtExit() {
    uint8_t status = 0;
    (void)FlushRun(&status);
    posix::CloseServedImages();
  }
} g_flush_at_exit;

void CloseImage(Drive* d) {
  ForgetCopies(d);
  if (g_run.drive == d) {
    uint8_t status = 0;
    (void)FlushRun(&status);
  }
  if (d->fd >= 0) close(d->fd);
  if (d->backing_fd >= 0) close(d->backing_fd);
  d->fd = -1;
  d->backing_fd = -1;
  d->backing_dev = 0;
  d->backing_ino = 0;
  d->writable = false;
  d->uncommitted = false;
  d->total = 0;
  d->geometry = Geometry();
  d->served = nullptr;
  d->emulator_sectors = 0;
}

uint32_t CylindersOf(uint64_t total, uint32_t heads, uint32_t sectors) {
  if (sectors == 0) return 1;
  uint64_t c = total / (static_cast<uint64_t>(heads) * sectors);
  if (c < 1) return 1;
  return c > kMaxCylinders ? kMaxCylinders : static_cast<uint32_t>(c);
}

// --- Geometry from the partition table --------------------------------------

struct Chs {
  uint32_t c, h, s;
};

Chs DecodeChs(const uint8_t* p) {
  return Chs{(static_cast<uint32_t>(p[1] & 0xC0) << 2) | p[2], p[0],
             static_cast<uint32_t>(p[1] & 0x3F)};
}

// The 1023/254/63 entry of a partition that lies beyond what CHS reaches
// (some tools write head 255).
bool IsLargeDiskMarker(const Chs& x) { return x.c == 1023 && x.h >= 254 && x.s == 63; }

bool AddressesLba(const Chs& x, uint64_t lba, uint32_t heads, uint32_t sectors) {
  if (x.s < 1 || x.s > sectors || x.h >= heads) return false;
  return (static_cast<uint64_t>(x.c) * heads + x.h) * sectors + x.s - 1 == lba;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

struct CheckedEntry {
  Chs start, end;
  uint64_t start_lba, end_lba;
};

// Looks for sectors per track in sectors_max..sectors_min (most first) and
// heads (255 first, then 254..1, then 256) under which every used entry of a
// valid master boot record addresses by CHS the sectors its LBA fields give,
// start and end alike. False when the record is not valid, no entry can be
// checked, or no geometry fits.
bool GeometryFromMbr(const uint8_t* mbr, uint32_t sectors_min, uint32_t sectors_max,
                     Geometry* out) {
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return false;
  CheckedEntry entries[4];
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = mbr + 446 + 16 * i;
    uint32_t count = Le32(e + 12);
    if (e[4] == 0 || count == 0) continue;  // unused entry
    CheckedEntry c{DecodeChs(e + 1), DecodeChs(e + 5), Le32(e + 8), 0};
    c.end_lba = c.start_lba + count - 1;
    if (IsLargeDiskMarker(c.start) || IsLargeDiskMarker(c.end)) continue;
    entries[n++] = c;
  }
  if (n == 0) return false;
  for (uint32_t spt = sectors_max; spt >= sectors_min && spt >= 1; --spt) {
    for (uint32_t k = 0; k < 256; ++k) {
      uint32_t heads = k == 0 ? 255 : k == 255 ? 256 : 255 - k;
      bool fits = true;
      for (int i = 0; i < n && fits; ++i) {
        fits = AddressesLba(entries[i].start, entries[i].start_lba, heads, spt) &&
               AddressesLba(entries[i].end, entries[i].end_lba, heads, spt);
      }
      if (fits) {
        out->sectors = spt;
        out->heads = heads;
        return true;
      }
    }
  }
  return false;
}

// The sectors per track that QEMU hands a guest's BIOS and kernel for a disk
// of total sectors whose first sector is mbr, when it is started without a
// geometry for the disk. It takes the end CHS fields of the first used
// entry whose end head is not 0 for the end of a cylinder (heads, sectors),
// when its end sector is not 0 and they make 1..16383 cylinders of the
// disk; it keeps that guess only for 16 heads or fewer, and gives 63
// sectors otherwise (also without a valid record).
uint32_t EmulatorGuess(const uint8_t* mbr, uint64_t total) {
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return kDefaultSectors;
  for (int i = 0; i < 4; ++i) {
    const uint8_t* e = mbr + 446 + 16 * i;
    uint32_t heads = e[5] + 1u;
    uint32_t sectors = e[6] & 0x3Fu;
    if (Le32(e + 12) == 0 || e[5] == 0 || sectors == 0) continue;
    uint64_t cylinders = total / (heads * sectors);
    if (cylinders < 1 || cylinders > 16383) continue;
    return heads <= 16 ? sectors : kDefaultSectors;
  }
  return kDefaultSectors;
}

// --- Opening ------------------------------------------------------------------

// The whole of a small file of the kernel's (/proc, /sys), empty when it cannot
// be read. Plain reads: a file of /proc tells its size only by ending.
std::string ReadSmallFile(const char* path) {
  std::string text;
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return text;
  char buffer[4096];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

bool ReadAll(int fd, uint8_t* buffer, size_t size, off_t offset, uint8_t* status) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *status = kStatusUndefined;
      return false;
    }
    if (n == 0) {  // the image shrank under us
      *status = kStatusSectorNotFound;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAll(int fd, const uint8_t* buffer, size_t size, off_t offset, uint8_t* status) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, buffer + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *status = kStatusUndefined;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ImageIo(Drive* d, bool write, uint8_t* buffer, size_t size, off_t offset, uint8_t* status) {
  if (d->served != nullptr) {
    return posix::ServedTransfer(d->served, write, static_cast<uint64_t>(offset), buffer, size,
                                 status);
  }
  return write ? WriteAll(d->fd, buffer, size, offset, status)
               : ReadAll(d->fd, buffer, size, offset, status);
}

// 0 when the lock is ours, else the status.
uint8_t LockImage(int fd, uint8_t drive) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool told = false;
  while (true) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return kStatusUndefined;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long waited_us =
        (now.tv_sec - start.tv_sec) * 1000000LL + (now.tv_nsec - start.tv_nsec) / 1000;
    long long wait_ms = posix::lock_wait_ms < 0 ? 0 : posix::lock_wait_ms;
    long long left_us = wait_ms * 1000LL - waited_us;
    if (left_us <= 0) return kStatusTimeOut;
    if (!told && waited_us >= kWaitNoticeUs) {
      told = true;
      if (g_wait_notice != nullptr) g_wait_notice(drive);
    }
    usleep(static_cast<useconds_t>(left_us < kLockPollMs * 1000 ? left_us : kLockPollMs * 1000));
  }
}

// A device number in the kernel's 32-bit form (as loop_info64 gives it).
dev_t DevFromKernel(uint64_t encoded) {
  unsigned ma = static_cast<unsigned>((encoded & 0xFFF00) >> 8);
  unsigned mi = static_cast<unsigned>((encoded & 0xFF) | ((encoded >> 12) & 0xFFF00));
  return makedev(ma, mi);
}

// A loop device and the file behind it are one disk: a run through either
// must keep out a run through the other, so the backing file is locked too.
// The kernel names the file's device and inode; the file itself is found by
// the name it gives in sysfs and accepted only when it is that inode. 0 when
// the lock is ours (or fd is no loop device), else the status.
uint8_t LockLoopBackingFile(Drive* d, int fd, const struct stat& st) {
  if (!S_ISBLK(st.st_mode)) return 0;
  struct loop_info64 info;
  if (ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return 0;  // not a loop device (or unbound)
  for (const Drive& other : g_drives) {                    // a second drive on the same loop device
    if (&other != d && other.backing_fd >= 0 && other.backing_ino == info.lo_inode &&
        other.backing_dev == DevFromKernel(info.lo_device)) {
      d->backing_fd = dup(other.backing_fd);
      d->backing_dev = other.backing_dev;
      d->backing_ino = other.backing_ino;
      return d->backing_fd >= 0 ? 0 : kStatusUndefined;
    }
  }
  std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                    std::to_string(minor(st.st_rdev)) + "/loop/backing_file";
  std::string name = ReadSmallFile(sys.c_str());
  while (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.empty()) name = reinterpret_cast<const char*>(info.lo_file_name);
  int backing = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  struct stat bst;
  if (backing < 0 || fstat(backing, &bst) != 0 || bst.st_ino != info.lo_inode ||
      bst.st_dev != DevFromKernel(info.lo_device)) {
    // The file behind the device cannot be reached (deleted, or another
    // mount namespace): nothing else can open it either.
    if (backing >= 0) close(backing);
    d->backing_dev = DevFromKernel(info.lo_device);
    d->backing_ino = static_cast<ino_t>(info.lo_inode);
    return 0;
  }
  uint8_t status = LockImage(backing, static_cast<uint8_t>(d - g_drives.data()));
  if (status != 0) {
    close(backing);
    return status;
  }
  d->backing_fd = backing;
  d->backing_dev = bst.st_dev;
  d->backing_ino = bst.st_ino;
  return 0;
}

// An image shorter than one sector holds no track: it is no drive.
bool TooShortForATrack(uint64_t bytes) { return bytes < kSectorBytes; }

// The geometry of an open image; 0 or the status. first is its first
// sector when that has been read already, else nullptr.
uint8_t SettleGeometry(Drive* d, bool block_device, const uint8_t* first) {
  // The partition table first, for an image and a block device alike: a
  // guest's kernel only repeats its emulator's guess, and the same bytes must
  // give the same track on the host and in the guest. It is searched under
  // the forced sectors per track only when they are given.
  uint32_t forced = d->forced_sectors;
  uint8_t mbr[kSectorBytes];
  if (d->total >= 1 && first == nullptr) {
    uint8_t status = 0;
    if (!ImageIo(d, false, mbr, sizeof mbr, 0, &status)) return status;
    first = mbr;
  }
  Geometry g;
  bool fits = first != nullptr &&
              GeometryFromMbr(first, forced != 0 ? forced : 1, forced != 0 ? forced : 63, &g);
  // Where the table gives no answer: the kernel's geometry of a block
  // device, else 63 sectors of 255 heads; the forced sectors in either.
  if (!fits) {
    struct hd_geometry kernel;
    if (block_device && ioctl(d->fd, HDIO_GETGEO, &kernel) == 0 && kernel.sectors >= 1 &&
        kernel.sectors <= 63 && kernel.heads >= 1) {
      g.sectors = kernel.sectors;
      g.heads = kernel.heads;
    } else {
      g.sectors = kDefaultSectors;
      g.heads = kDefaultHeads;
    }
    if (forced != 0) g.sectors = forced;
  }
  if (g.sectors > d->total) g.sectors = static_cast<uint32_t>(d->total);
  g.cylinders = CylindersOf(d->total, g.heads, g.sectors);
  d->geometry = g;
  d->emulator_sectors = 0;
  if (first != nullptr) {
    // QEMU's own guess matters for an image file, whose track the owner
    // has not settled with SECTORShh.
    if (!block_device && forced == 0) d->emulator_sectors = EmulatorGuess(first, d->total);
    g_front.drive = d;  // the front's first sector
    g_front.lba = 0;
    g_front.span = static_cast<uint32_t>(d->total < kFrontSectors ? d->total : kFrontSectors);
    g_front.count = 1;
    std::memcpy(g_front.bytes, first, kSectorBytes);
  }
  return 0;
}

// What a failed open of the image tells about it.
uint8_t NoteOfOpenError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return kBiosNoteNotFound;
    case EISDIR:
      return kBiosNoteDirectory;
    case EACCES:
    case EPERM:
      return kBiosNoteNoAccess;
    default:
      return kBiosNoteCannotOpen;
  }
}

// Opens the file at path with flags (read-write, else read-only where the
// system refuses writing), here or as who: the descriptor with *writable,
// or -1 with errno.
int OpenReadWrite(const posix::Identity* who, const char* path, int flags, bool* writable) {
  auto open_as = [who, path](int f) {
    if (who == nullptr) return open(path, f);
    int fd = posix::OpenAs(*who, path, f);
    if (fd < 0) errno = -fd;
    return fd < 0 ? -1 : fd;
  };
  *writable = true;
  int fd = open_as(O_RDWR | flags);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
    fd = open_as(O_RDONLY | flags);
    *writable = false;
  }
  return fd;
}

// Opens a drive's image with the rights of whoever controls it (disk_host.h,
// SetDriveActor; ownership.h): the drive's actor when it has one; else,
// when one user besides the running one and root controls the image, that
// user, so that a name of hers leads only where she could go herself; else
// the run's own. The image is first opened with the run's own rights, a
// link followed only where nobody else controls the way; that open is
// kept when nobody else controls the image, else another user's rights
// open the name afresh. *many_others tells that more users control it.
// The descriptor with *writable, or -1 with the note set.
int OpenWithRights(Drive* d, bool* writable, bool* many_others) {
  const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // a FIFO must not block the open
  d->acting = false;
  d->detail.clear();
  d->others.clear();
  uid_t actor = d->actor;
  int fd = -1;
  if (actor == posix::kNoActor) {
    struct stat st;
    posix::Controllers who;
    auto open_here = [&](int f) {
      who = posix::Controllers();
      return posix::OpenControlled(AT_FDCWD, d->path, f, &st, &who);
    };
    *writable = true;
    fd = open_here(O_RDWR);
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
      fd = open_here(O_RDONLY);
      *writable = false;
    }
    int error = errno;
    if (who.control == posix::Control::kOneUser) actor = who.uid;
    *many_others = who.control == posix::Control::kMany;
    d->others = who.who;
    // A link on a way that several others control: no user's rights could
    // stand for all of theirs.
    if (fd < 0 && error == EACCES && *many_others) {
      d->note = kBiosNoteOthersControl;
      d->detail = d->others;
      return -1;
    }
    // Without the rights to switch, a name of another user's leads only
    // where this run may go anyway.
    if (fd < 0 && error == EACCES && actor != posix::kNoActor && geteuid() != 0) {
      fd = OpenReadWrite(nullptr, d->path.c_str(), flags, writable);
      error = errno;
    }
    if (fd < 0 && !(error == EACCES && actor != posix::kNoActor)) {
      d->note = NoteOfOpenError(error);
      return -1;
    }
  }
  if (actor == posix::kNoActor || actor == geteuid() || geteuid() != 0) {
    if (fd < 0) fd = OpenReadWrite(nullptr, d->path.c_str(), flags, writable);
    if (fd < 0) d->note = NoteOfOpenError(errno);
    return fd;
  }
  if (fd >= 0) close(fd);
  d->identity = posix::IdentityOf(actor);
  d->acting = true;
  fd = OpenReadWrite(&d->identity, d->path.c_str(), flags, writable);
  if (fd < 0) {
    d->note =
        errno == EACCES || errno == EPERM ? uint8_t{kBiosNoteNoAccessAs} : NoteOfOpenError(errno);
    d->detail = posix::UserName(actor);
  }
  return fd;
}

// Opens the image of a mapped drive at its first use; 0 or the status.
uint8_t OpenImage(Drive* d) {
  if (d->fd >= 0) return 0;
  if (d->path.empty()) {
    d->note = kBiosNoteNotMapped;
    return kStatusNotReady;
  }
  bool writable = true;
  uint8_t read_only_note = kBiosNoteOnlyRead;  // why a write gets 03h
  bool many_others = false;
  int fd = OpenWithRights(d, &writable, &many_others);
  if (fd < 0) return kStatusNotReady;
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    d->note = S_ISDIR(st.st_mode) ? kBiosNoteDirectory : kBiosNoteNotDisk;
    close(fd);
    return kStatusNotReady;
  }
  // An image its owner made read-only stays so, for root too.
  if (S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) == 0) {
    writable = false;
    read_only_note = kBiosNoteNoOwnerWrite;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Two drives on one image share its open file (and its server), so that
  // the second does not wait for the lock the first one holds.
  const Drive* sharing = nullptr;
  for (const Drive& other : g_drives) {
    if (&other != d && other.fd >= 0 && other.dev == st.st_dev && other.ino == st.st_ino) {
      int shared = dup(other.fd);
      if (shared < 0) break;
      close(fd);
      fd = shared;
      writable = other.writable;
      read_only_note = other.read_only_note;
      sharing = &other;
      break;
    }
  }
  uint8_t status = LockImage(fd, static_cast<uint8_t>(d - g_drives.data()));
  if (status == kStatusTimeOut) d->note = kBiosNoteLockHeld;
  uint64_t bytes = static_cast<uint64_t>(st.st_size);
  if (status == 0 && S_ISBLK(st.st_mode) && ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
    status = kStatusUndefined;
  }
  // The first sector has to agree with the format the owner names, and
  // gives the geometry of a raw image; it is read once.
  uint8_t head[kSectorBytes];
  size_t head_bytes = 0;
  if (status == 0 && sharing != nullptr) {
    d->served = sharing->served;
    bytes = sharing->total * kSectorBytes;
  } else if (status == 0) {
    ssize_t n = pread(fd, head, sizeof head, 0);
    if (n < 0) status = kStatusUndefined;
    head_bytes = n < 0 ? 0 : static_cast<size_t>(n);
    const char* format = d->format != nullptr
                             ? d->format
                             : posix::OwnersFormat(nullptr, d->path, S_ISBLK(st.st_mode));
    if (status == 0) {
      posix::ImageRights rights;
      rights.as = d->acting ? &d->identity : nullptr;
      rights.many_others = many_others;
      status = posix::ClaimImage(fd, head, head_bytes, format, d->path, rights, &writable,
                                 &d->served, &bytes, &d->note);
      if (d->note == kBiosNoteOthersControl) d->detail = d->others;
    }
  }
  if (status == 0 && TooShortForATrack(bytes)) {
    d->note = kBiosNoteTooShort;
    status = kStatusNotReady;
  }
  if (status == 0) status = LockLoopBackingFile(d, fd, st);
  if (status != 0) {
    close(fd);
    return status;
  }
  d->fd = fd;
  d->writable = writable;
  d->read_only_note = read_only_note;
  // What an earlier run wrote may still be in the system's cache (the erase
  // behind a PUT that ends without a commit), so the first commit of a run
  // flushes even before the run's own first write.
  d->uncommitted = writable;
  d->dev = st.st_dev;
  d->ino = st.st_ino;
  d->total = bytes / kSectorBytes;
  bool head_usable = d->served == nullptr && head_bytes == sizeof head;
  status = SettleGeometry(d, S_ISBLK(st.st_mode), head_usable ? head : nullptr);
  if (status != 0) CloseImage(d);
  return status;
}

// --- The images ---------------------------------------------------------------

bool ImageGetDriveParams(uint8_t drive, uint8_t* ch, uint8_t* cl, uint8_t* dh, uint8_t* status) {
  Drive& d = g_drives[drive];
  uint8_t st = OpenImage(&d);
  if (st != 0) {
    *status = st;
    return false;
  }
  const Geometry& g = d.geometry;
  uint32_t highest_cylinder = g.cylinders - 1;
  *ch = static_cast<uint8_t>(highest_cylinder & 0xFF);
  *cl = static_cast<uint8_t>((g.sectors & 0x3F) | ((highest_cylinder >> 2) & 0xC0));
  *dh = static_cast<uint8_t>(g.heads - 1);
  return true;
}

bool ImageTransfer(bool write, uint8_t drive, uint8_t count, uint8_t dh, uint16_t cx,
                   uint8_t* buffer, uint8_t* status) {
  Drive& d = g_drives[drive];
  uint8_t st = OpenImage(&d);
  if (st != 0) {
    *status = st;
    return false;
  }
  if (write && !d.writable) {
    d.note = d.read_only_note;
    *status = kStatusWriteProtected;
    return false;
  }
  uint64_t lba = 0;
  if (!posix::LbaOfAddress(d.geometry.sectors, d.geometry.heads, d.total, count, dh, cx, &lba,
                           status)) {
    return false;
  }
  size_t size = static_cast<size_t>(count) * kSectorBytes;
  off_t offset = static_cast<off_t>(lba * kSectorBytes);
  if (!write) {
    if (!FlushRun(status)) return false;
    if (count == 1) return ReadThroughTrack(&d, lba, buffer, status);
    return ImageIo(&d, false, buffer, size, offset, status);
  }
  ForgetCopies(nullptr);  // a write makes the copies old
  d.uncommitted = true;   // also a failed write may have changed sectors
  if (count == 1) return GatherWrite(&d, lba, buffer, status);
  return FlushRun(status) && ImageIo(&d, true, buffer, size, offset, status);
}

bool ImageCommit(uint8_t drive, uint8_t* status) {
  Drive& d = g_drives[drive];
  if (d.fd < 0 || !d.uncommitted) return true;
  if (!FlushRun(status)) return false;
  if (d.served != nullptr) {
    if (!posix::ServedCommit(d.served, status)) return false;
    d.uncommitted = false;
    return true;
  }
  int rc;
  do {
    rc = fdatasync(d.fd);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    *status = kStatusUndefined;
    return false;
  }
  d.uncommitted = false;
  return true;
}

constexpr posix::DiskLayer kImageDisks = {ImageGetDriveParams, ImageTransfer, ImageCommit};
const posix::DiskLayer* g_layer = &kImageDisks;

}  // namespace

bool BiosGetDriveParams(uint8_t drive, uint8_t* ch, uint8_t* cl, uint8_t* dh, uint8_t* status) {
  return g_layer->get_drive_params(drive, ch, cl, dh, status);
}

bool BiosTransfer(bool write, uint8_t drive, uint8_t count, uint8_t dh, uint16_t cx,
                  uint8_t* buffer, uint8_t* status) {
  return g_layer->transfer(write, drive, count, dh, cx, buffer, status);
}

bool BiosCommit(uint8_t drive, uint8_t* status) { return g_layer->commit(drive, status); }

// Only the images hold writes back: a layer in front of them hands its
// writes on at once.
bool BiosFinishWrites(uint8_t drive, uint8_t* status) {
  return g_run.drive != &g_drives[drive] || FlushRun(status);
}

uint8_t BiosFailureNote(uint8_t drive) { return g_drives[drive].note; }

uint8_t BiosEmulatorSectors(uint8_t drive) {
  const Drive& d = g_drives[drive];
  uint32_t guess = d.emulator_sectors;
  if (guess > d.total) guess = static_cast<uint32_t>(d.total);  // a track cannot be longer
  return static_cast<uint8_t>(guess);
}

uint8_t BiosNoteDetail(uint8_t drive, uint8_t* text, uint8_t max) {
  const std::string& t = g_drives[drive].detail;
  size_t n = t.size() < max ? t.size() : max;
  std::memcpy(text, t.data(), n);
  return static_cast<uint8_t>(n);
}

uint8_t BiosDrivePath(uint8_t drive, uint8_t* path, uint8_t max) {
  const std::string& p = g_drives[drive].path;
  size_t n = p.size() < max ? p.size() : max;
  std::memcpy(path, p.data(), n);
  return static_cast<uint8_t>(n);
}

bool BiosLockHolder(uint8_t drive, uint8_t* name, uint8_t* count, uint8_t max, uint32_t* pid) {
  struct stat st;
  if (stat(g_drives[drive].path.c_str(), &st) != 0) return false;
  long found = posix::LockHolderOf(st.st_dev, st.st_ino);
  if (found <= 0) return false;
  char comm_path[40];
  snprintf(comm_path, sizeof comm_path, "/proc/%ld/comm", found);
  const std::string comm = ReadSmallFile(comm_path);
  size_t length = comm.find('\n');
  if (length == std::string::npos) length = comm.size();
  const char* program = length != 0 ? comm.data() : "?";
  if (length == 0) length = 1;
  size_t n = length < max ? length : max;
  std::memcpy(name, program, n);
  *count = static_cast<uint8_t>(n);
  *pid = static_cast<uint32_t>(found);
  return true;
}

void BiosMapDrive(uint8_t drive, const uint8_t* path, uint8_t count, uint8_t sectors) {
  Drive& d = g_drives[drive];
  CloseImage(&d);
  d.note = kBiosNoteNone;
  // The name matched without regard to case, as every file name is; and
  // absolute, so that a message about it names the file that was tried.
  d.path = posix::ResolveDosName(std::string(reinterpret_cast<const char*>(path), count));
  if (!d.path.empty() && d.path[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) d.path = std::string(cwd) + "/" + d.path;
  }
  d.forced_sectors = sectors <= 63 ? sectors : 0;
  d.format = nullptr;
}

void BiosDriveMappedBy(uint8_t drive, const uint8_t* profile, uint8_t count) {
  // A profile that speaks for the user root runs for under sudo maps only
  // what she could open herself.
  std::string key(reinterpret_cast<const char*>(profile), count);
  std::replace(key.begin(), key.end(), '\\', '/');
  const uid_t user = posix::SpeaksFor(key);
  if (user != posix::kNoUser) posix::SetDriveActor(drive, user);
}

bool BiosSetDriveFormat(uint8_t drive, const uint8_t* name, uint8_t count) {
  std::string value(reinterpret_cast<const char*>(name), count);
  size_t first = value.find_first_not_of(" \t");
  size_t last = value.find_last_not_of(" \t");
  value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
  const char* format =
      value.empty() ? nullptr : posix::OwnersFormat(value.c_str(), std::string(), false);
  g_drives[drive].format = format;
  return value.empty() || format != nullptr;
}

uint8_t BiosReadThrough(uint8_t drive, uint8_t index, uint8_t* name) {
  const Drive& d = g_drives[drive];
  const std::string* file = d.served != nullptr ? posix::ReadThrough(d.served, index) : nullptr;
  if (file == nullptr || file->empty()) return 0;
  // A longer name is shown by its start, and says so.
  size_t length = file->size() <= 255 ? file->size() : 255;
  std::memcpy(name, file->data(), length);
  if (length < file->size()) std::memcpy(name + 252, "...", 3);
  return static_cast<uint8_t>(length);
}

void BiosSetWaitNotice(BiosWaitNotice notice) { g_wait_notice = notice; }

namespace posix {

int lock_wait_ms = kDefaultLockWaitMs;

bool IsDiskImage(dev_t dev, ino_t ino) {
  for (const Drive& d : g_drives) {
    if (d.path.empty()) continue;
    if (d.fd >= 0) {
      if ((d.dev == dev && d.ino == ino) ||
          (d.backing_ino != 0 && d.backing_dev == dev && d.backing_ino == ino)) {
        return true;
      }
      continue;
    }
    struct stat st;
    if (stat(d.path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) return true;
  }
  return false;
}

const DiskLayer& ImageDisks() { return kImageDisks; }

long LockHolderOf(dev_t dev, ino_t ino) {
  // Lines such as "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF"; a line
  // with "->" is a process waiting for the lock, not one holding it.
  const std::string locks = ReadSmallFile("/proc/locks");
  size_t start = 0;
  while (start < locks.size()) {
    size_t end = locks.find('\n', start);
    if (end == std::string::npos) end = locks.size();
    const std::string line = locks.substr(start, end - start);
    start = end + 1;
    if (line.find("->") != std::string::npos) continue;
    long pid = 0;
    unsigned ma = 0, mi = 0;
    unsigned long long inode = 0;
    if (sscanf(line.c_str(), "%*s %*s %*s %*s %ld %x:%x:%llu", &pid, &ma, &mi, &inode) != 4) {
      continue;
    }
    if (pid > 0 && pid != getpid() && makedev(ma, mi) == dev && inode == ino) return pid;
  }
  return 0;
}

void SetDriveActor(uint8_t drive, uid_t uid) {
  Drive& d = g_drives[drive];
  if (d.actor != uid) CloseImage(&d);
  d.actor = uid;
}

void SetDiskLayer(const DiskLayer* layer) { g_layer = layer != nullptr ? layer : &kImageDisks; }

bool LbaOfAddress(uint32_t sectors, uint32_t heads, uint64_t total, uint8_t count, uint8_t dh,
                  uint16_t cx, uint64_t* lba, uint8_t* status) {
  uint32_t sector = cx & 0x3F;
  uint32_t cylinder = (cx >> 8) | ((cx & 0xC0) << 2);
  if (sector == 0 || sector > sectors || dh >= heads) {
    *status = kStatusSectorNotFound;
    return false;
  }
  *lba = (static_cast<uint64_t>(cylinder) * heads + dh) * sectors + sector - 1;
  if (*lba + count > total) {
    *status = kStatusSectorNotFound;
    return false;
  }
  return true;
}

}  // namespace posix

}  // namespace platform
