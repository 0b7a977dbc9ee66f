// Test fixture for the actions on track 0: a memory disk behind drive 80h,
// the test language file (messages read "[n ...]"), and owned sectors and
// items built byte by byte, independently of the writer.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <time.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "disk/bios_disk.h"
#include "nls/catalogue.h"
#include "nls/date_time.h"
#include "seams/disks.h"
#include "seams/fault_plan.h"
#include "store/sector_format.h"
#include "store/track_scan.h"
#include "support/lists.h"
#include "testkit.h"

namespace tracktest {

constexpr uint8_t kDrive = 0x80;
constexpr int kFailStatus = 0xBB;
// The text of a failed disk call on drive 80h with status BBh.
inline const std::string kDiskErrorLine = "[36412 187]128: [bios 187]\n";

using testkit::LoadTestLanguage;

// The DOS packed date and time of the host clock now, read as the program
// reads it (gettimeofday): time() may lag a few milliseconds behind it and
// so name the second before one the program has already seen.
inline uint32_t PackedNow() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t t = tv.tv_sec;
  struct tm lt;
  localtime_r(&t, &lt);
  return testkit::PackedDosTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min,
                                lt.tm_sec);
}

using testkit::Le32;
using testkit::Str;

// Data bytes that differ from their neighbours and are never all zero.
inline std::string Pattern(size_t n, int seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed * 13 + 1) % 251 + 1);
  return s;
}

// The owned sectors of an item laid along chain (first sector first).
inline std::vector<std::string> ItemSectors(const std::vector<int>& chain, const std::string& data,
                                            uint32_t created, uint32_t updated) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    uint8_t next = static_cast<uint8_t>(i + 1 < chain.size() ? chain[i + 1] : chain[i]);
    size_t n = i == 0 ? 479 : 495;
    std::string piece = pos < data.size() ? data.substr(pos, n) : std::string();
    pos += piece.size();
    if (i == 0) piece = testkit::ItemHeaderBytes(created, updated, data) + piece;
    out.push_back(testkit::OwnedSector(next, piece));
  }
  return out;
}

// The header record of an item, every field computed independently.
inline morvex::ItemHeader HeaderOf(const std::string& data, uint32_t created, uint32_t updated) {
  std::string bytes = testkit::ItemHeaderBytes(created, updated, data);
  morvex::ItemHeader h{};
  h.HeaderSize = 16;
  h.Version = 0;
  h.Created = created;
  h.Updated = updated;
  h.DataLength = static_cast<uint16_t>(data.size());
  h.DataCrc = testkit::Crc16(data);
  h.HeaderCrc =
      static_cast<uint16_t>(static_cast<uint8_t>(bytes[14]) << 8 | static_cast<uint8_t>(bytes[15]));
  return h;
}

inline morvex::SectorList List(const std::vector<int>& sectors) {
  morvex::SectorList l;
  for (int s : sectors) l.Append(static_cast<uint8_t>(s));
  return l;
}
// Braced lists take no heap, so they may stand inside a captured call that
// ends the run (a longjmp skips destructors).
inline morvex::SectorList List(std::initializer_list<int> sectors) {
  morvex::SectorList l;
  for (int s : sectors) l.Append(static_cast<uint8_t>(s));
  return l;
}

// 1990-06-15 10:20:30, a time stamp no test run can produce itself.
constexpr uint32_t kOldStamp = ((10u << 9 | 6u << 5 | 15u) << 16) | (10u << 11 | 20u << 5 | 15u);

// A host limit on file sizes makes the write stop early without an error, as
// a full disk does.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = signal(SIGXFSZ, SIG_IGN);
    rlimit r = saved_;
    r.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_;
  void (*old_handler_)(int);
};

class MemoryTrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool loaded = false;
    if (!loaded) {
      morvex::InitCountryNames();
      morvex::InitMessageRing();
      morvex::InitDateTimeState();
      LoadTestLanguage();
      loaded = true;
    }
    UseTrack(63);
  }
  void TearDown() override { seams::ResetDisks(); }

  // A fresh disk of 4 cylinders, 16 heads and the given sectors per track,
  // every byte zero.
  void UseTrack(int sectors_per_track) {
    disk_ = seams::MemoryDisk();
    disk_.sectors_per_track = static_cast<uint8_t>(sectors_per_track);
    disk_.bytes.assign(static_cast<size_t>(sectors_per_track) * 16 * 4 * testkit::kSector, 0);
    seams::AttachMemoryDisk(kDrive, &disk_);
  }
  std::string Sector(int s) const {
    return std::string(disk_.bytes.begin() + (s - 1) * testkit::kSector,
                       disk_.bytes.begin() + s * testkit::kSector);
  }
  void SetSector(int s, const std::string& bytes) {
    ASSERT_EQ(bytes.size(), static_cast<size_t>(testkit::kSector));
    std::copy(bytes.begin(), bytes.end(), disk_.bytes.begin() + (s - 1) * testkit::kSector);
  }
  void PutBootRecord() { SetSector(1, testkit::MasterBootRecord(63, 63 * 16 * 3, 16, 63)); }
  // A sector of other software: not all bytes equal, no marker.
  void PutForeign(int s) { SetSector(s, Pattern(testkit::kSector, s)); }
  void PlaceItem(const std::vector<int>& chain, const std::string& data, uint32_t created,
                 uint32_t updated) {
    std::vector<std::string> sectors = ItemSectors(chain, data, created, updated);
    for (size_t i = 0; i < chain.size(); ++i) SetSector(chain[i], sectors[i]);
  }
  morvex::TrackInfo Scan() {
    morvex::TrackInfo info{};
    morvex::DiskStatus status = 0;
    EXPECT_TRUE(morvex::ScanTrack(kDrive, &info, &status));
    ForgetLog();
    return info;
  }
  void ForgetLog() {
    disk_.reads.clear();
    disk_.writes.clear();
    disk_.written.clear();
    disk_.commits.clear();
    disk_.read_calls = 0;
    disk_.write_calls = 0;
    disk_.commit_calls = 0;
  }
  // The sectors (not LBAs) written so far, in order.
  std::vector<int> WrittenSectors() const {
    std::vector<int> s;
    for (int lba : disk_.writes) s.push_back(lba + 1);
    return s;
  }
  // The nth read, write or commit from now on fails once with kFailStatus;
  // a fault planned before is dropped.
  void FailRead(int nth) { FailOnce(seams::Op::kDiskRead, nth); }
  void FailWrite(int nth) { FailOnce(seams::Op::kDiskWrite, nth); }
  void FailCommit(int nth) { FailOnce(seams::Op::kDiskCommit, nth); }
  // Every read of the sector at lba fails with kFailStatus.
  void FailReadsOf(int lba) {
    seams::ClearFaults();
    seams::PlanFault({seams::Op::kDiskRead, 0, lba, true, kFailStatus});
  }
  void FailOnce(seams::Op op, int nth) {
    seams::ClearFaults();
    seams::PlanFault({op, nth, -1, false, kFailStatus});
  }

  seams::MemoryDisk disk_;
};

}  // namespace tracktest
