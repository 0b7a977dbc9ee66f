// Disk faults in the middle of every writing action: for PUT of items of 1,
// 2 and 62 sectors, DELETE with and without RANGE, and RESTORE, write number
// k fails, for every k the action makes. Each time the run must end with the
// ERRORCODE and the disk-error text, nothing may be written after the
// failing write, no sector outside the action's own may change, and the disk
// must stay usable: SHOW, PUT and GET work afterwards. Failing reads, in the
// scan and in GET, end the run the same way and never hand back data.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "driver/action_testing.h"
#include "driver/actions.h"
#include "driver/backup_restore.h"
#include "run/failure.h"
#include "store/show.h"
#include "store/track_testing.h"
#include "support/lists.h"
#include "testkit.h"

namespace morvex {
namespace {

using tracktest::Pattern;

// The figures of one scenario, printed for the reliability report.
struct FaultCounts {
  int injected = 0;
  int survived = 0;
};

// The failed assertions of the running test so far.
int Failures() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

class FaultInjectionTest : public actiontest::ActionFixture {
 public:
  FaultInjectionTest() { batch_ = true; }

  // A disk as other software leaves it around Morvex: a boot record, foreign
  // sectors in track 0 and a partition behind it, and an old item of three
  // sectors (61..63).
  void SharedDisk(bool foreign) {
    UseTrack(63);
    PutBootRecord();
    for (size_t i = 63 * testkit::kSector; i < disk_.bytes.size(); ++i) {
      disk_.bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    if (foreign) {
      for (int s : {5, 6, 7, 10, 20}) PutForeign(s);
    }
    PlaceItem({63, 62, 61}, Pattern(1000, 3), tracktest::kOldStamp, tracktest::kOldStamp);
  }

  // After a failed run the disk still serves: SHOW reports, a PUT stores and
  // a GET hands back exactly what was stored.
  void ExpectUsable(const std::string& label) {
    seams::ClearFaults();
    TrackInfo info = Scan();
    testkit::Outcome show = testkit::CaptureCall([&] { ShowTrack(info); });
    EXPECT_FALSE(show.ended) << label << show.output;
    std::string data = Pattern(700, 9);
    MakeData(data);
    testkit::Outcome put = Run(RunPut);
    ASSERT_FALSE(put.ended) << label << put.output;
    std::string out = dir_ / "got.bin";
    Make(ActionGet, TransFile, out);
    testkit::Outcome get = Run(RunGet);
    ASSERT_FALSE(get.ended) << label << get.output;
    EXPECT_EQ(testkit::ReadFile(out), data) << label;
  }

  testkit::ScratchDir dir_;
};

struct Scenario {
  const char* name;
  bool foreign;  // foreign sectors on track 0
  // The writes of the run without a fault: a PUT erases the three sectors
  // of the old item first.
  size_t writes;
  std::function<void(FaultInjectionTest*)> make;  // the Params of the action
  void (*action)(Params*, const TrackInfo&);
  // The sectors the action may write, from the scan before it.
  std::function<std::set<int>(const TrackInfo&)> may_write;
};

std::set<int> OwnedAndFree(const TrackInfo& info) {
  std::set<int> s;
  for (int i = 1; i <= info.Owned.Length(); ++i) s.insert(info.Owned.At(i));
  for (int i = 1; i <= info.Free.Length(); ++i) s.insert(info.Free.At(i));
  return s;
}

TEST_F(FaultInjectionTest, EveryFailingWriteEndsTheRunCleanly) {
  const std::string big = dir_ / "big.bin";
  testkit::WriteFile(big, Pattern(30674, 4));  // the room of 62 sectors
  const std::string backup = dir_ / "track.bin";
  {
    // A backup of another track 0: foreign and free sectors.
    std::string image;
    for (int s = 2; s <= 63; ++s) {
      image += s % 3 == 0 ? std::string(512, '\xF6') : Pattern(512, s + 100);
    }
    testkit::WriteFile(backup, image);
  }
  const std::string two = dir_ / "two.bin";
  testkit::WriteFile(two, Pattern(700, 6));
  const Scenario scenarios[] = {
      {"PUT of 1 sector", true, 3 + 1, [](FaultInjectionTest* t) { t->MakeData(Pattern(100, 5)); },
       RunPut, OwnedAndFree},
      {"PUT of 2 sectors", true, 3 + 2,
       [&](FaultInjectionTest* t) { t->Make(ActionPut, TransFile, two); }, RunPut, OwnedAndFree},
      {"PUT of 62 sectors", false, 3 + 62,
       [&](FaultInjectionTest* t) { t->Make(ActionPut, TransFile, big); }, RunPut, OwnedAndFree},
      {"DELETE", true, 3, [](FaultInjectionTest* t) { t->Make(ActionDelete, TransNone); },
       RunDelete,
       [](const TrackInfo& info) {
         std::set<int> s;
         for (int i = 1; i <= info.Owned.Length(); ++i) s.insert(info.Owned.At(i));
         return s;
       }},
      {"DELETE with RANGE", true, 4,
       [](FaultInjectionTest* t) {
         t->Make(ActionDelete, TransNone).Range = tracktest::List({5, 6, 7, 62});
       },
       RunDelete,
       [](const TrackInfo&) {
         return std::set<int>{5, 6, 7, 62};
       }},
      {"RESTORE", true, 62,
       [&](FaultInjectionTest* t) { t->Make(ActionRestore, TransFile, backup); }, RunRestore,
       [](const TrackInfo&) {
         std::set<int> s;
         for (int i = 2; i <= 63; ++i) s.insert(i);
         return s;
       }},
  };
  FaultCounts total;
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    // The run without a fault: the writes it makes, in order.
    SharedDisk(sc.foreign);
    TrackInfo before_info = Scan();
    const std::set<int> allowed = sc.may_write(before_info);
    sc.make(this);
    testkit::Outcome clean = Run(sc.action);
    ASSERT_FALSE(clean.ended) << clean.output;
    const std::vector<int> reference = disk_.writes;
    for (int lba : reference) EXPECT_TRUE(allowed.count(lba + 1)) << "sector " << lba + 1;
    EXPECT_EQ(reference.size(), sc.writes);

    FaultCounts counts;
    for (size_t k = 1; k <= reference.size(); ++k) {
      SCOPED_TRACE("failing write " + std::to_string(k));
      SharedDisk(sc.foreign);
      const std::vector<uint8_t> before = disk_.bytes;
      sc.make(this);
      FailWrite(static_cast<int>(k));
      const int failures_before = Failures();
      testkit::Outcome o = Run(sc.action);
      ++counts.injected;
      EXPECT_TRUE(o.ended);
      EXPECT_EQ(o.code, kCode);
      EXPECT_NE(o.output.find(tracktest::kDiskErrorLine), std::string::npos) << o.output;
      // The writes before the failing one happened as in the clean run, and
      // none came after it.
      EXPECT_EQ(disk_.write_calls, static_cast<int>(k));
      EXPECT_EQ(disk_.writes, std::vector<int>(reference.begin(), reference.begin() + k - 1));
      // Every sector the action may not write, on the whole disk, is as it was.
      bool others_kept = true;
      for (size_t lba = 0; lba * testkit::kSector < before.size(); ++lba) {
        if (lba < 63 && allowed.count(static_cast<int>(lba) + 1)) continue;
        others_kept &= std::equal(before.begin() + lba * testkit::kSector,
                                  before.begin() + (lba + 1) * testkit::kSector,
                                  disk_.bytes.begin() + lba * testkit::kSector);
      }
      EXPECT_TRUE(others_kept);
      ExpectUsable(std::string(sc.name) + ", failing write " + std::to_string(k) + ": ");
      if (Failures() == failures_before) ++counts.survived;
    }
    printf("[ faults   ] %s: %d writes failed in turn, %d survived\n", sc.name, counts.injected,
           counts.survived);
    // Every write of the clean run, the table's count of them, failed once.
    EXPECT_EQ(counts.injected, static_cast<int>(sc.writes));
    total.injected += counts.injected;
    total.survived += counts.survived;
  }
  printf("[ faults   ] in all: %d faults injected, %d survived\n", total.injected, total.survived);
}

TEST_F(FaultInjectionTest, EveryFailingReadEndsTheRunWithoutData) {
  SharedDisk(true);
  const std::vector<uint8_t> before = disk_.bytes;
  // The scan: the reads of the gap (the boot record, LBA 1 and LBA 8), the
  // 63 sectors, then the item's head for its header and its three sectors
  // for its data. A failing read of the track or the item fails the scan
  // (the main program then ends the run with the disk-error text); one of
  // the gap's reads leaves no gap (tested with the gap), so no item.
  // Nothing is written.
  ForgetLog();
  TrackInfo clean{};
  ASSERT_TRUE(ScanTrack(tracktest::kDrive, &clean, nullptr));
  ASSERT_TRUE(clean.HeaderValid);
  const int reads = disk_.read_calls;
  ASSERT_EQ(reads, 4 + 63 + 1 + 3);
  int scan_faults = 0;
  for (int k = 1; k <= reads; ++k) {
    SCOPED_TRACE("failing read " + std::to_string(k));
    ForgetLog();
    FailRead(k);
    TrackInfo info{};
    DiskStatus status = 0;
    bool scanned = true;
    testkit::Outcome o = testkit::CaptureCall([&] {
      scanned = ScanTrack(tracktest::kDrive, &info, &status);
      if (!scanned) Abort(kCode, DiskErrorText(tracktest::kDrive, status));
    });
    EXPECT_EQ(disk_.write_calls, 0);
    if (k <= 4) {
      EXPECT_TRUE(scanned);
      EXPECT_FALSE(info.HeaderValid);
      continue;
    }
    ++scan_faults;
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, kCode);
    EXPECT_NE(o.output.find(tracktest::kDiskErrorLine), std::string::npos) << o.output;
    EXPECT_EQ(disk_.read_calls, k);
  }
  // GET to a file and to the exit code: the three reads of the item.
  int get_faults = 0;
  const std::string out = dir_ / "got.bin";
  for (TransKind kind : {TransFile, TransErrorLevel}) {
    for (int k = 1; k <= 3; ++k) {
      SCOPED_TRACE("GET, failing read " + std::to_string(k));
      seams::ClearFaults();
      Make(ActionGet, kind, kind == TransFile ? out : "ERRORLEVEL");
      TrackInfo info = Scan();
      FailRead(k);
      testkit::Outcome o = testkit::CaptureCall([&] { RunGet(&p_, info); });
      ++get_faults;
      EXPECT_TRUE(o.ended);
      EXPECT_EQ(o.code, kCode);
      EXPECT_EQ(o.output, tracktest::kDiskErrorLine);
      EXPECT_FALSE(testkit::Exists(out));
      EXPECT_EQ(disk_.write_calls, 0);
    }
  }
  EXPECT_EQ(disk_.bytes, before);
  printf("[ faults   ] reads: %d failing reads in the scan, %d in GET, all refused\n", scan_faults,
         get_faults);
}

}  // namespace
}  // namespace morvex
