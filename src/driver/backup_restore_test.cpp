/*
 * Runs track 0 backups and restores against an in-memory disk and a scratch file, then compares
 * disk sectors, file bytes, console output and exit code. The fixture keeps one parameter block
 * that a test fills, hands to the backup or restore entry point together with a fresh track scan,
 * and may reuse, so changes a run makes to it carry over. Failures come from planned disk and file
 * faults, a heap limit, a file size limit or unsuitable files. Two tests call the transfer routine
 * directly to get past the checks made in front of it.
 */
#include "driver/backup_restore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "seams/fault_plan.h"
#include "seams/host.h"
#include "store/track_testing.h"
#include "testkit.h"

namespace morvex {
namespace {

using tracktest::List;
using tracktest::Str;

// Passed in as ErrorCode and compared with the captured exit code, which shows that a failure ends
// the run with the caller's code.
constexpr uint8_t kCode = 42;

// Every test starts on a 63-sector track; a test that needs another geometry calls Patterned
// again. Distinct sector contents matter because a record stored in the wrong place or order would
// otherwise go unnoticed.
class BackupRestoreTest : public tracktest::MemoryTrackTest {
 protected:
  void SetUp() override {
    MemoryTrackTest::SetUp();
    Patterned(63);
  }
  // A track whose every sector is different, sector 1 a boot record.
  void Patterned(int sectors_per_track) {
    UseTrack(sectors_per_track);
    PutBootRecord();
    for (int s = 2; s <= sectors_per_track; ++s) PutForeign(s);
  }
  // Starts from a fresh Params so that nothing is left from an earlier run, above all Range, which
  // the run itself fills with the default list when it is empty. Batch and Verbose are not set
  // here; the returned reference lets the caller switch one on in the same statement.
  Params& Make(ActionKind action, const std::vector<int>& range = {}) {
    p_ = Params{};
    p_.Action = action;
    p_.TransKind = TransFile;
    p_.ErrorCode = kCode;
    p_.Disk = tracktest::kDrive;
    p_.Trans = Text(file_.c_str());
    p_.Range = List(range);
    return p_;
  }
  // Scans again on each call, so the default list follows the track as it is now. The scan stays
  // outside the capture: only the action's own output and ending are recorded. The keys are the
  // typed answers; none means the input is at its end.
  testkit::Outcome Run(void (*action)(Params*, const TrackInfo&), const std::string& keys = "") {
    TrackInfo info = Scan();
    return testkit::CaptureCall([&] { action(&p_, info); }, keys);
  }
  std::string Image() const { return std::string(disk_.bytes.begin(), disk_.bytes.end()); }
  std::string Sectors(const std::vector<int>& list) const {
    std::string s;
    for (int n : list) s += Sector(n);
    return s;
  }
  // Leaves sector 1 alone, as the default list does, so a default restore afterwards must bring
  // back the whole image.
  void ZeroTrack(int sectors_per_track) {
    for (int s = 2; s <= sectors_per_track; ++s) SetSector(s, std::string(512, '\0'));
  }

  Params p_{};
  testkit::ScratchDir dir_;
  // Must stay below dir_: members are initialised in the order of their declaration, and this path
  // is built from it.
  std::string file_ = dir_ / "track0.bin";
};

// Both ends are included; the result is empty when from is greater than to.
std::vector<int> Ascending(int from, int to) {
  std::vector<int> v;
  for (int s = from; s <= to; ++s) v.push_back(s);
  return v;
}

TEST(RangeListTest, EveryNumberBetweenAscending) {
  struct Case {
    uint8_t a, b;
    std::vector<int> list;
  };
  // Covers reversed ends, single sectors and the top of the byte range: with 255 as the upper end,
  // a loop counter of one byte would wrap to 0 and never finish.
  const Case cases[] = {
      {2, 63, Ascending(2, 63)},
      {63, 2, Ascending(2, 63)},
      {9, 7, {7, 8, 9}},
      {5, 5, {5}},
      {1, 1, {1}},
      {250, 255, Ascending(250, 255)},
  };
  for (const Case& c : cases) {
    // The casts make a failure print numbers; a uint8_t would be streamed as a character.
    EXPECT_EQ(Str(RangeList(c.a, c.b)), Str(List(c.list))) << int(c.a) << "," << int(c.b);
  }
}

TEST_F(BackupRestoreTest, BackupAndRestoreOfTheDefaultList) {
  std::string original = Image();
  Make(ActionBackup).Verbose = true;
  testkit::Outcome o = Run(RunBackup);
  ASSERT_FALSE(o.ended) << o.output;
  std::string numbers;
  for (int s = 2; s <= 63; ++s) numbers += " " + std::to_string(s);
  EXPECT_EQ(o.output, "[56268]" + numbers + "\n");
  std::string file = testkit::ReadFile(file_);
  // Sectors 2 to 63 are 62 records of 512 bytes, 31744 in all.
  EXPECT_EQ(file.size(), 31744u);
  EXPECT_EQ(file, Sectors(Ascending(2, 63)));
  EXPECT_EQ(disk_.write_calls, 0);

  // Wiping the sectors first makes the comparison with the original image depend on the restore
  // having really written them.
  ZeroTrack(63);
  Make(ActionRestore).Batch = true;
  o = Run(RunRestore);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(WrittenSectors(), Ascending(2, 63));
  EXPECT_TRUE(Image() == original);
}

TEST_F(BackupRestoreTest, BackupGathersItsRecordsAsTheHeapAllows) {
  // The records go into the file in as few writes as a heap block allows:
  // all at once, three at a time (the last write holding two), or one by
  // one without a block; the file is the same, also over an old one.
  struct Case {
    uint32_t heap_limit;  // 0: none
    int writes;           // of the file
  };
  // Without a limit all 62 records fit one block. With 1536 bytes, 20 full blocks of three and one
  // of two make 21 writes. With 1000 bytes, rounding down to whole sectors leaves 512, below the
  // minimum of two records, so no block is taken and 62 single writes follow.
  for (const Case& c : {Case{0, 1}, Case{3 * 512, 21}, Case{1000, 62}}) {
    testkit::WriteFile(file_, "old backup");
    // A fault planned for the write behind the last one shows their number.
    seams::PlanFault({seams::Op::kFileWrite, c.writes + 1, -1, false, 5});
    seams::SetHeapLimit(c.heap_limit);
    Make(ActionBackup).Batch = true;
    testkit::Outcome o = Run(RunBackup);
    // Limit and faults are lifted before the assertion, which leaves the test on failure and would
    // otherwise leave them set.
    seams::SetHeapLimit(0);
    seams::ClearFaults();
    ASSERT_FALSE(o.ended) << "heap limit " << c.heap_limit << ": " << o.output;
    EXPECT_TRUE(testkit::ReadFile(file_) == Sectors(Ascending(2, 63)))
        << "heap limit " << c.heap_limit;
    // A fault planned for the last write fails it: the run ends, the old
    // file stays.
    testkit::WriteFile(file_, "old backup");
    // The two runs together pin the count: the first shows that no more than c.writes writes
    // happen, this one that there are at least that many.
    seams::PlanFault({seams::Op::kFileWrite, c.writes, -1, false, 5});
    seams::SetHeapLimit(c.heap_limit);
    // Uses the parameters of the first run again: Batch is still on, and Range now holds the list
    // 2 to 63 that the run stored there.
    o = Run(RunBackup);
    seams::SetHeapLimit(0);
    seams::ClearFaults();
    EXPECT_TRUE(o.ended) << "heap limit " << c.heap_limit;
    EXPECT_TRUE(testkit::ReadFile(file_) == "old backup")
        << "heap limit " << c.heap_limit << ", " << testkit::ReadFile(file_).size() << " bytes";
  }
}

TEST_F(BackupRestoreTest, OneSectorTrackHasNothingBehindTheBootRecord) {
  Patterned(1);
  std::string original = Image();
  Make(ActionBackup).Batch = true;
  testkit::Outcome o = Run(RunBackup);
  ASSERT_FALSE(o.ended) << o.output;
  // The list is empty, so no sector is read, yet the file is still created with no bytes in it.
  EXPECT_EQ(testkit::ReadFile(file_), "");

  // Restoring nothing asks without the boot-record warning and writes nothing.
  Make(ActionRestore);
  // An empty file matches the expected size of 0 times 512, so the run gets as far as the
  // question.
  o = Run(RunRestore, "y");
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(o.output, "[56261 " + file_ + " 128]? (Y/N)y\n");
  EXPECT_EQ(disk_.write_calls, 0);
  EXPECT_TRUE(Image() == original);

  // Two sectors' worth of data against an empty list: the size check refuses it and reports 0 as
  // the expected size.
  testkit::WriteFile(file_, std::string(1024, 'x'));
  Make(ActionRestore).Batch = true;
  o = Run(RunRestore);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, kCode);
  EXPECT_EQ(o.output, "[37080]: [56260 0]\n");
  EXPECT_EQ(disk_.write_calls, 0);
}

TEST_F(BackupRestoreTest, TheListDecidesWhereEachRecordGoes) {
  std::string s7 = Sector(7), s8 = Sector(8), s9 = Sector(9);
  // Batch is off, but no question comes up because the scratch file does not exist yet.
  Make(ActionBackup, {9, 8, 7});
  ASSERT_FALSE(Run(RunBackup).ended);
  EXPECT_EQ(testkit::ReadFile(file_), s9 + s8 + s7);

  ZeroTrack(63);
  Make(ActionRestore, {9, 8, 7}).Batch = true;
  p_.Verbose = true;
  testkit::Outcome o = Run(RunRestore);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(o.output, "[56269] 9 8 7\n");
  EXPECT_EQ(Sector(7), s7);
  EXPECT_EQ(Sector(8), s8);
  EXPECT_EQ(Sector(9), s9);

  // The file holds the old sectors 9, 8, 7 in that order, so an ascending list puts the first
  // record on sector 7 and the last on 9: the ends swap and 8 stays the same.
  Make(ActionRestore, {7, 8, 9}).Batch = true;
  ASSERT_FALSE(Run(RunRestore).ended);
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(Sector(7), s9);
  EXPECT_EQ(Sector(8), s8);
  EXPECT_EQ(Sector(9), s7);
}

TEST_F(BackupRestoreTest, BackupOfTheBootRecordAlone) {
  Make(ActionBackup, {1});
  ASSERT_FALSE(Run(RunBackup).ended);
  EXPECT_EQ(testkit::ReadFile(file_), Sector(1));
}

TEST_F(BackupRestoreTest, RestoreRefusedBeforeAnyQuestion) {
  struct Case {
    const char* name;
    int sectors_per_track;
    std::vector<int> range;
    size_t file_size;  // 0: no file
    std::string output;
  };
  // The expected size follows the list, not the file: 17 sectors give 16 records or 8192 bytes, 63
  // give 31744, and a range of one gives 512.
  const Case cases[] = {
      {"63 sectors' file on 17", 17, {}, 31744, "[37080]: [56260 8192]\n"},
      {"one byte short", 63, {}, 31743, "[37080]: [56260 31744]\n"},
      {"range of one", 63, {1}, 1024, "[37080]: [56260 512]\n"},
      {"missing file", 63, {}, 0, "[45779 2]" + file_ + ": [file 2]\n"},
  };
  for (const Case& c : cases) {
    Patterned(c.sectors_per_track);
    std::remove(file_.c_str());
    if (c.file_size > 0) testkit::WriteFile(file_, std::string(c.file_size, 'x'));
    std::string before = Image();
    Make(ActionRestore, c.range);
    // A yes is waiting and Batch is off, so a question asked too early would show up in the output
    // compared below.
    testkit::Outcome o = Run(RunRestore, "y");
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, kCode);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(disk_.write_calls, 0);
    EXPECT_TRUE(Image() == before);
  }
}

TEST_F(BackupRestoreTest, RestoreAsksFirst) {
  std::string question = "[56261 " + file_ + " 128]";
  struct Case {
    const char* name;
    std::vector<int> range;
    bool batch;
    std::string keys;
    std::string prompt;  // "" when no question is asked
    bool restored;
  };
  // End of input counts as no. The range {3, 1} also checks that sector 1 is found anywhere in the
  // list and that the writes keep the list's order.
  const Case cases[] = {
      {"yes", {}, false, "y", question + "? (Y/N)", true},
      {"boot record in the list", {3, 1}, false, "Y", question + " ([56262])? (Y/N)", true},
      {"no", {}, false, "n", question + "? (Y/N)", false},
      {"end of input", {3, 1}, false, "", question + " ([56262])? (Y/N)", false},
      {"batch", {3, 1}, true, "", "", true},
  };
  for (const Case& c : cases) {
    Patterned(63);
    std::vector<int> list = c.range.empty() ? Ascending(2, 63) : c.range;
    testkit::WriteFile(file_, std::string(512 * list.size(), '\xE5'));
    std::string before = Image();
    Make(ActionRestore, c.range).Batch = c.batch;
    testkit::Outcome o = Run(RunRestore, c.keys);
    SCOPED_TRACE(c.name);
    // Only the start is compared, since the echoed key and, after a no, further text follow the
    // prompt.
    EXPECT_EQ(o.output.substr(0, c.prompt.size()), c.prompt);
    // With an empty prompt the comparison above holds for any output, so silence in batch mode
    // needs its own check.
    if (c.prompt.empty()) {
      EXPECT_EQ(o.output, "");
    }
    if (c.restored) {
      EXPECT_FALSE(o.ended) << o.output;
      EXPECT_EQ(WrittenSectors(), list);
      for (int s : list) EXPECT_EQ(Sector(s), std::string(512, '\xE5'));
    } else {
      EXPECT_TRUE(o.ended);
      EXPECT_EQ(o.code, kCode);
      EXPECT_NE(o.output.find("\n\r[5268]\n"), std::string::npos) << o.output;
      EXPECT_EQ(disk_.write_calls, 0);
      EXPECT_TRUE(Image() == before);
    }
  }
}

TEST_F(BackupRestoreTest, BackupOverAnExistingFile) {
  std::string old = "old content";
  std::string question = file_ + "[6008](Y/N)";
  struct Case {
    const char* name;
    bool batch;
    bool read_only;
    std::string keys;
    bool replaced;
    std::string output;  // exactly, when not a question
  };
  const Case cases[] = {
      {"yes", false, false, "y", true, ""},
      {"no", false, false, "n", false, ""},
      {"batch", true, false, "", true, ""},
      {"batch, read-only", true, true, "", false, "[45779 5]" + file_ + ": [file 5]\n"},
  };
  for (const Case& c : cases) {
    // Makes the file writable before its content is set; the read-only mode may only be applied
    // after that.
    chmod(file_.c_str(), 0644);
    testkit::WriteFile(file_, old);
    if (c.read_only) chmod(file_.c_str(), 0444);
    Make(ActionBackup, {2, 3}).Batch = c.batch;
    testkit::Outcome o = Run(RunBackup, c.keys);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(o.ended, !c.replaced);
    EXPECT_EQ(testkit::ReadFile(file_), c.replaced ? Sectors({2, 3}) : old);
    if (c.batch) {
      EXPECT_EQ(o.output, c.output);
    } else {
      EXPECT_EQ(o.output.substr(0, question.size()), question);
    }
    if (!c.replaced) {
      EXPECT_EQ(o.code, kCode);
    }
  }
  chmod(file_.c_str(), 0644);
}

TEST_F(BackupRestoreTest, DiskWriteFailureInTheMiddleOfRestore) {
  testkit::WriteFile(file_, std::string(512 * 4, '\x11'));
  std::string before = Image();
  Make(ActionRestore, {10, 20, 30, 40}).Batch = true;
  p_.Verbose = true;
  // The third write is the one for sector 30. Its number is printed before the transfer is tried,
  // so it still appears in the output; 10 and 20 keep their new content, as nothing is rolled
  // back.
  FailWrite(3);
  testkit::Outcome o = Run(RunRestore);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, kCode);
  EXPECT_EQ(o.output, "[56269] 10 20 30\n" + tracktest::kDiskErrorLine);
  EXPECT_EQ(Sector(10), std::string(512, '\x11'));
  EXPECT_EQ(Sector(20), std::string(512, '\x11'));
  EXPECT_EQ(Sector(30), testkit::SectorOf(before, 30));
  EXPECT_EQ(Sector(40), testkit::SectorOf(before, 40));

  // The file was closed: the next run opens and restores it.
  seams::ClearFaults();
  Make(ActionRestore, {10, 20, 30, 40}).Batch = true;
  ASSERT_FALSE(Run(RunRestore).ended);
  EXPECT_EQ(Sector(40), std::string(512, '\x11'));
}

TEST_F(BackupRestoreTest, DiskReadFailureInTheMiddleOfBackup) {
  // The backup goes into a new file that replaces the old one only when it
  // is complete: a failure leaves the old file and no other.
  FailReadsOf(7);  // sector 8
  testkit::WriteFile(file_, "old backup");
  const std::filesystem::path dir = std::filesystem::path(file_).parent_path();
  // Counts the directory entries, with the old backup already among them; an unfinished file left
  // there would raise the number.
  auto entries = [&] {
    return std::distance(std::filesystem::directory_iterator(dir),
                         std::filesystem::directory_iterator());
  };
  const auto before = entries();
  testkit::Outcome o = testkit::CaptureCall([&] {
    TransferTrackFile(TransferBackup, tracktest::kDrive, List({6, 7, 8, 9}), Text(file_.c_str()),
                      false, kCode);
  });
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, kCode);
  EXPECT_EQ(o.output, tracktest::kDiskErrorLine);
  EXPECT_EQ(testkit::ReadFile(file_), "old backup");
  EXPECT_EQ(entries(), before);
}

TEST_F(BackupRestoreTest, ShortTransfersAreFailures) {
  // A restore file cut short: the part record never reaches the disk.
  std::string before = Image();
  // One whole record and 488 bytes. RunRestore would refuse this size for three sectors, so the
  // transfer is called directly: sector 5 is written, then the short second read ends the run.
  testkit::WriteFile(file_, std::string(1000, '\x22'));
  testkit::Outcome o = testkit::CaptureCall([&] {
    TransferTrackFile(TransferRestore, tracktest::kDrive, List({5, 6, 7}), Text(file_.c_str()),
                      false, kCode);
  });
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, kCode);
  EXPECT_EQ(o.output, "[45779 30]" + file_ + ": [file 30]\n");
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{5}));
  EXPECT_EQ(Sector(6), testkit::SectorOf(before, 6));

  // A backup whose file cannot grow: the part record is a failure too.
  {
    // Three sectors need 1536 bytes, more than the limit lets the file hold. The inner block
    // confines the limit to this one run.
    tracktest::FileSizeLimit limit(1000);
    o = testkit::CaptureCall([&] {
      TransferTrackFile(TransferBackup, tracktest::kDrive, List({5, 6, 7}), Text(file_.c_str()),
                        false, kCode);
    });
  }
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, kCode);
  EXPECT_EQ(o.output, "[45779 39]" + file_ + ": [file 39]\n");
}

}  // namespace
}  // namespace morvex
