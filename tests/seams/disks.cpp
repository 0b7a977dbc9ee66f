/*
 * Supplies a disk layer that serves a drive from its attached MemoryDisk, or hands the call on to
 * the image disks when none is attached. Transfer and Commit consult the fault plan first, so a
 * planned error returns before any data moves. Memory transfers and commits that succeed are
 * logged in the MemoryDisk for a test to inspect. ResetDisks detaches the disks and clears the
 * faults.
 */
#include "seams/disks.h"

#include <array>
#include <cstring>

#include "platform/bios_disk.h"
#include "platform/posix/disk_host.h"
#include "platform/posix/image_server.h"
#include "seams/fault_plan.h"
#include "seams/layers.h"

namespace seams {

namespace {

constexpr int kSectorBytes = 512;
constexpr uint8_t kStatusWriteProtected = 0x03;
const int kDefaultLockWait = platform::posix::lock_wait_ms;

// Indexed by drive number and not owned: an attached disk must stay alive until ResetDisks or
// another attach replaces its pointer.
std::array<MemoryDisk*, 256> g_memory{};

struct Geometry {
  uint32_t sectors;
  uint32_t heads;
  uint64_t total;
};

Geometry GeometryOf(const MemoryDisk& m) {
  return Geometry{m.sectors_per_track, m.heads == 0 ? 256u : m.heads,
                  m.bytes.size() / kSectorBytes};
}

bool MemoryParams(const MemoryDisk& m, uint8_t* ch, uint8_t* cl, uint8_t* dh) {
  Geometry g = GeometryOf(m);
  uint64_t cylinders = g.sectors == 0 ? 1 : g.total / (static_cast<uint64_t>(g.heads) * g.sectors);
  if (cylinders < 1) cylinders = 1;
  if (cylinders > 1024) cylinders = 1024;
  // The highest cylinder has ten bits, hence the cap at 1024: CH takes the low eight and the top
  // of CL the other two, so 300 (0x12C) gives 0x2C in CH and 0x40 in CL.
  uint32_t highest = static_cast<uint32_t>(cylinders) - 1;
  *ch = static_cast<uint8_t>(highest & 0xFF);
  *cl = static_cast<uint8_t>((g.sectors & 0x3F) | ((highest >> 2) & 0xC0));
  *dh = static_cast<uint8_t>(g.heads - 1);
  return true;
}

// The first LBA a transfer names, for the faults that name a sector; -1
// when the address names none.
int64_t LbaOfCall(uint8_t drive, const MemoryDisk* m, uint8_t count, uint8_t dh, uint16_t cx) {
  Geometry g{};
  if (m != nullptr) {
    g = GeometryOf(*m);
  } else {
    uint8_t ch = 0, cl = 0, heads = 0, status = 0;
    if (!platform::posix::ImageDisks().get_drive_params(drive, &ch, &cl, &heads, &status)) {
      return -1;
    }
    // The parameters give no exact size, so the total is set far above the 1024 x 256 x 63 sectors
    // an address can reach; the result only places a fault.
    g = Geometry{static_cast<uint32_t>(cl & 0x3F), heads + 1u, uint64_t{1} << 40};
  }
  uint64_t lba = 0;
  uint8_t status = 0;
  if (!platform::posix::LbaOfAddress(g.sectors, g.heads, g.total, count, dh, cx, &lba, &status)) {
    return -1;
  }
  return static_cast<int64_t>(lba);
}

bool MemoryTransfer(MemoryDisk* m, bool write, uint8_t count, uint8_t dh, uint16_t cx,
                    uint8_t* buffer, uint8_t* status) {
  if (write && m->read_only) {
    *status = kStatusWriteProtected;
    return false;
  }
  Geometry g = GeometryOf(*m);
  uint64_t lba = 0;
  if (!platform::posix::LbaOfAddress(g.sectors, g.heads, g.total, count, dh, cx, &lba, status)) {
    return false;
  }
  uint8_t* at = m->bytes.data() + lba * kSectorBytes;
  size_t size = static_cast<size_t>(count) * kSectorBytes;
  if (write) {
    std::memcpy(at, buffer, size);
    m->writes.push_back(static_cast<int>(lba));
    m->written.emplace_back(buffer, buffer + size);
  } else {
    std::memcpy(buffer, at, size);
    m->reads.push_back(static_cast<int>(lba));
  }
  return true;
}

bool GetDriveParams(uint8_t drive, uint8_t* ch, uint8_t* cl, uint8_t* dh, uint8_t* status) {
  if (MemoryDisk* m = g_memory[drive]) return MemoryParams(*m, ch, cl, dh);
  return platform::posix::ImageDisks().get_drive_params(drive, ch, cl, dh, status);
}

bool Transfer(bool write, uint8_t drive, uint8_t count, uint8_t dh, uint16_t cx, uint8_t* buffer,
              uint8_t* status) {
  MemoryDisk* m = g_memory[drive];
  // Counted before the fault check, so write_calls includes failed calls while writes lists only
  // those that reached the memory.
  if (m != nullptr) ++(write ? m->write_calls : m->read_calls);
  Op op = write ? Op::kDiskWrite : Op::kDiskRead;
  // The address is worked out only when a sector fault is planned for this operation, which spares
  // an image drive the extra parameter query.
  int64_t lba = PlansSectorFault(op) ? LbaOfCall(drive, m, count, dh, cx) : -1;
  uint16_t error = 0;
  if (FaultFor(op, lba, count, &error)) {  // nothing is transferred
    *status = static_cast<uint8_t>(error);
    return false;
  }
  if (m != nullptr) return MemoryTransfer(m, write, count, dh, cx, buffer, status);
  return platform::posix::ImageDisks().transfer(write, drive, count, dh, cx, buffer, status);
}

bool Commit(uint8_t drive, uint8_t* status) {
  MemoryDisk* m = g_memory[drive];
  if (m != nullptr) ++m->commit_calls;
  uint16_t error = 0;
  if (FaultFor(Op::kDiskCommit, -1, 0, &error)) {
    *status = static_cast<uint8_t>(error);
    return false;
  }
  if (m == nullptr) return platform::posix::ImageDisks().commit(drive, status);
  // Records how many writes came before this commit: after three logged writes the entry is 3.
  m->commits.push_back(m->writes.size());
  return true;
}

constexpr platform::posix::DiskLayer kLayer = {GetDriveParams, Transfer, Commit};

}  // namespace

void InstallDiskLayer() { platform::posix::SetDiskLayer(&kLayer); }

void AttachMemoryDisk(uint8_t drive, MemoryDisk* disk) {
  InstallDiskLayer();
  g_memory[drive] = disk;
}

void ResetDisks() {
  static const uint8_t kNoPath[1] = {0};
  // The layer itself stays installed; with each slot null it passes calls through to the image
  // disks.
  for (int drive = 0; drive < 256; ++drive) {
    g_memory[drive] = nullptr;
    platform::BiosMapDrive(static_cast<uint8_t>(drive), kNoPath, 0, 0);
    platform::posix::SetDriveActor(static_cast<uint8_t>(drive), platform::posix::kNoActor);
  }
  platform::posix::CloseServedImages();
  platform::posix::lock_wait_ms = kDefaultLockWait;
  ClearFaults();
}

void SetLockWaitMilliseconds(int milliseconds) {
  platform::posix::lock_wait_ms = milliseconds < 0 ? 0 : milliseconds;
}

}  // namespace seams
