#include "driver/actions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/action_testing.h"
#include "store/sector_format.h"
#include "store/track_testing.h"
#include "support/lists.h"
#include "testkit.h"

namespace morvex {
namespace {

using tracktest::ItemSectors;
using tracktest::Le32;
using tracktest::Pattern;

class ActionsTest : public actiontest::ActionFixture {
 protected:
  // The item now on disk along chain must be data with the given Created and
  // a fresh Updated stamp: the clock's time, or not_before when that is later.
  void ExpectItem(const std::vector<int>& chain, const std::string& data, uint32_t created,
                  uint32_t not_before) {
    std::string first = Sector(chain[0]);
    uint32_t updated = Le32(first, 15 + 6);
    EXPECT_GE(updated, not_before);
    EXPECT_LE(updated, std::max(tracktest::PackedNow(), not_before));
    EXPECT_EQ(Le32(first, 15 + 2), created == 0 ? updated : created);
    std::vector<std::string> expected =
        ItemSectors(chain, data, created == 0 ? updated : created, updated);
    for (size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(Sector(chain[i]), expected[i]) << "sector " << chain[i];
    }
  }

  testkit::ScratchDir dir_;
};

// --- PUT ----------------------------------------------------------------------

TEST_F(ActionsTest, PutOfAFileOnAFreshTrack) {
  PutBootRecord();
  std::string mbr = Sector(1);
  std::string data = Pattern(1000);
  testkit::WriteFile(dir_ / "in.bin", data);
  Make(ActionPut, TransFile, dir_ / "in.bin");
  uint32_t before = tracktest::PackedNow();
  testkit::Outcome o = Run(RunPut);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(o.output, "1,000 [51286][56273 3]\n");
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{63, 62, 61}));
  ExpectItem({63, 62, 61}, data, 0, before);
  EXPECT_EQ(Sector(1), mbr);
  EXPECT_EQ(Sector(60), std::string(512, '\0'));
}

TEST_F(ActionsTest, SecondPutGoesBesideTheOldItemAndThenErasesIt) {
  PutBootRecord();
  PlaceItem({63, 62, 61}, Pattern(1000, 5), tracktest::kOldStamp, tracktest::kOldStamp);
  MakeData("B").Fill = 0xF6;
  p_.Verbose = true;
  uint32_t before = tracktest::PackedNow();
  testkit::Outcome o = Run(RunPut);
  ASSERT_FALSE(o.ended) << o.output;
  // The new item in the highest free sector and committed, then the old
  // one erased with no commit of its own.
  EXPECT_EQ(o.output, "[56269] 60\n[56267] 63 62 61\n1 [53175][56273 1]\n");
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{60, 63, 62, 61}));
  EXPECT_EQ(disk_.commits, std::vector<size_t>{1});
  ExpectItem({60}, "B", tracktest::kOldStamp, before);
  for (int s = 61; s <= 63; ++s) EXPECT_EQ(Sector(s), std::string(512, '\xF6')) << s;

  // The next PUT goes back to sector 63, and the one after to 62: the
  // place alternates where the room allows. Each stamp is two seconds
  // after the one before at least, also within the same second.
  MakeData("C");
  p_.Fill = 0;
  uint32_t previous = Le32(Sector(60), 15 + 6);
  o = Run(RunPut);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{63, 60}));
  ExpectItem({63}, "C", tracktest::kOldStamp, NextPackedTime(previous));
  MakeData("D");
  previous = Le32(Sector(63), 15 + 6);
  o = Run(RunPut);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{62, 63}));
  ExpectItem({62}, "D", tracktest::kOldStamp, NextPackedTime(previous));
}

// The new item's Updated stamp is later than the old one's, also when the
// old one lies ahead of the clock; an old stamp that has no later one (the
// end of 2107) makes the PUT erase the old item first, as when it does not
// fit beside it.
TEST_F(ActionsTest, NewStampFollowsTheOldOne) {
  struct Case {
    const char* name;
    uint32_t old_updated;
    uint32_t new_updated;  // 0: the clock's time
    std::vector<int> written;
  } cases[] = {
      {"old stamp in the past", tracktest::kOldStamp, 0, {62, 63}},
      {"old stamp ahead of the clock",
       testkit::PackedDosTime(2099, 12, 31, 23, 59, 58),
       testkit::PackedDosTime(2100, 1, 1, 0, 0, 0),
       {62, 63}},
      {"old stamp at the end of the range",
       testkit::PackedDosTime(2107, 12, 31, 23, 59, 58),
       0,
       {63, 63}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseTrack(63);
    PutBootRecord();
    PlaceItem({63}, "old", tracktest::kOldStamp, c.old_updated);
    MakeData("new");
    uint32_t before = tracktest::PackedNow();
    testkit::Outcome o = Run(RunPut);
    ASSERT_FALSE(o.ended) << o.output;
    EXPECT_EQ(WrittenSectors(), c.written);
    TrackInfo info = Scan();
    ASSERT_TRUE(info.HeaderValid);
    EXPECT_EQ(info.Header.Created, tracktest::kOldStamp);
    if (c.new_updated != 0) {
      EXPECT_EQ(info.Header.Updated, c.new_updated);
    } else {
      EXPECT_GE(info.Header.Updated, before);
      EXPECT_LE(info.Header.Updated, tracktest::PackedNow());
    }
  }
}

TEST_F(ActionsTest, PutOverAnItemWithADamagedHeaderStartsAFreshHistory) {
  std::vector<std::string> old = ItemSectors({63}, "old", tracktest::kOldStamp, 5);
  std::string payload = old[0].substr(15, 495);
  payload[14] ^= 1;  // HeaderCrc no longer matches; the sector CRC is made anew
  SetSector(63, testkit::OwnedSector(63, payload));
  MakeData("new");
  uint32_t before = tracktest::PackedNow();
  testkit::Outcome o = Run(RunPut);
  ASSERT_FALSE(o.ended) << o.output;
  ExpectItem({63}, "new", 0, before);
}

TEST_F(ActionsTest, BlankBootSectorIsTheLastCandidate) {
  // A disk never partitioned nor formatted: every sector of track 0 is
  // blank, the boot sector too, and it is used only when 62 are full.
  struct Case {
    size_t length;
    std::vector<int> chain;
  };
  std::vector<int> down_to_2, down_to_1;
  for (int s = 63; s >= 2; --s) down_to_2.push_back(s);
  down_to_1 = down_to_2;
  down_to_1.push_back(1);
  for (const Case& c : {Case{30674, down_to_2}, Case{30675, down_to_1}, Case{31169, down_to_1}}) {
    UseTrack(63);
    std::string data = Pattern(c.length);
    MakeData(data);
    uint32_t before = tracktest::PackedNow();
    testkit::Outcome o = Run(RunPut);
    SCOPED_TRACE(c.length);
    ASSERT_FALSE(o.ended) << o.output;
    EXPECT_EQ(WrittenSectors(), c.chain);
    ExpectItem(c.chain, data, 0, before);
  }
  UseTrack(63);
  MakeData(Pattern(31170));
  testkit::Outcome o = Run(RunPut);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.output, "[37080]: [28474 31169]\n");

  // A blank boot sector in front of anything else on the track is no
  // partition table: nothing of the track is free.
  UseTrack(63);
  PutForeign(20);
  MakeData("x");
  o = Run(RunPut);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.output, "[37080]: [28474 0]\n");
  EXPECT_EQ(disk_.write_calls, 0);
}

TEST_F(ActionsTest, PutLeavesSectorsOutsideTheGapAlone) {
  // A partition from LBA 32 on whose data hold two sectors of an item (a
  // file with a backup of them, say): they are the partition's, not the
  // item; the new item goes in front of the partition as a first one.
  SetSector(1, testkit::MasterBootRecord(32, 1000, 16, 63));
  PlaceItem({40, 41}, Pattern(600, 2), tracktest::kOldStamp, 5);
  const std::string s40 = Sector(40), s41 = Sector(41);
  std::string data = Pattern(700);
  MakeData(data);
  p_.Fill = 0xF6;
  uint32_t before = tracktest::PackedNow();
  testkit::Outcome o = Run(RunPut);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{32, 31}));
  EXPECT_EQ(Sector(40), s40);
  EXPECT_EQ(Sector(41), s41);
  ExpectItem({32, 31}, data, 0, before);

  // DELETE leaves them too, unless its RANGE names them.
  Make(ActionDelete, TransNone);
  o = Run(RunDelete);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{31, 32}));
  EXPECT_EQ(Sector(40), s40);
  Make(ActionDelete, TransNone).Range = tracktest::List({40});
  o = Run(RunDelete);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(Sector(40), std::string(512, '\0'));
  EXPECT_EQ(Sector(41), s41);
}

TEST_F(ActionsTest, PutRefusedBeforeAnythingIsWritten) {
  // Owned 61..63 plus free 60: room 4 x 495 - 16 = 1964 bytes.
  PutBootRecord();
  for (int s = 2; s <= 59; ++s) PutForeign(s);
  std::string old_file = dir_ / "big.bin";
  testkit::WriteFile(old_file, Pattern(1965));
  std::string missing = dir_ / "missing.bin";
  struct Case {
    TransKind kind;
    size_t length;  // of the quoted data
    std::string file;
    std::string output;
  };
  const Case cases[] = {
      {TransData, 1965, "", "[37080]: [28474 1964]\n"},
      {TransFile, 0, old_file, "\"" + old_file + "\" [28474 1,964]\n"},
      {TransFile, 0, missing, "[45779 2]" + missing + ": [file 2]\n"},
  };
  for (const Case& c : cases) {
    PlaceItem({63, 62, 61}, Pattern(1000, 2), 1, 2);
    std::string before(disk_.bytes.begin(), disk_.bytes.end());
    if (c.kind == TransData) {
      MakeData(Pattern(c.length));
    } else {
      Make(ActionPut, TransFile, c.file);
    }
    testkit::Outcome o = Run(RunPut);
    SCOPED_TRACE(c.output);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, kCode);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(disk_.write_calls, 0);
    EXPECT_TRUE(std::string(disk_.bytes.begin(), disk_.bytes.end()) == before);
  }
}

TEST_F(ActionsTest, PutOfExactlyTheRoomFillsEveryCandidate) {
  PutBootRecord();
  std::string data = Pattern(30674);
  testkit::WriteFile(dir_ / "room.bin", data);
  Make(ActionPut, TransFile, dir_ / "room.bin");
  testkit::Outcome o = Run(RunPut);
  ASSERT_FALSE(o.ended) << o.output;
  std::vector<int> chain;
  for (int s = 63; s >= 2; --s) chain.push_back(s);
  EXPECT_EQ(WrittenSectors(), chain);
  EXPECT_EQ(Sector(2)[14], 2);
  EXPECT_EQ(o.output, "30,674 [51286][56273 62]\n");
}

TEST_F(ActionsTest, EmptyItem) {
  // On a fresh track: one sector with the header alone.
  MakeData("");
  uint32_t before = tracktest::PackedNow();
  testkit::Outcome o = Run(RunPut);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(o.output, "0 [51286][56273 1]\n");
  ExpectItem({63}, "", 0, before);

  // On a track without room behind a boot record: nothing written, nothing
  // said, no failure.
  PutBootRecord();
  for (int s = 2; s <= 63; ++s) PutForeign(s);
  testkit::WriteFile(dir_ / "empty.bin", "");
  Make(ActionPut, TransFile, dir_ / "empty.bin");
  o = Run(RunPut);
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(o.output, "");
  EXPECT_EQ(disk_.write_calls, 0);
  MakeData("x");
  o = Run(RunPut);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.output, "[37080]: [28474 0]\n");

  // On a disk whose layout leaves no gap, not even an empty item is taken:
  // the owned sectors of an older item there stay as they are.
  for (int s = 1; s <= 63; ++s) PutForeign(s);
  PlaceItem({30}, "old", 1, 2);
  Make(ActionPut, TransFile, dir_ / "empty.bin");
  o = Run(RunPut);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.output, "\"" + (dir_ / "empty.bin") + "\" [28474 0]\n");
  EXPECT_EQ(disk_.write_calls, 0);
}

TEST_F(ActionsTest, DiskFailureInTheMiddleOfPutLeavesABrokenChainThatAPutClears) {
  // Foreign sectors leave 58..60 free: 1,500 bytes (four sectors) do not
  // fit beside the old item, which is erased first.
  PutBootRecord();
  for (int s = 2; s <= 57; ++s) PutForeign(s);
  PlaceItem({63, 62, 61}, Pattern(1000, 4), tracktest::kOldStamp, 5);
  std::string data = Pattern(1500, 6);
  testkit::WriteFile(dir_ / "in.bin", data);
  Make(ActionPut, TransFile, dir_ / "in.bin");
  // Writes: the erase of 61, 62, 63, then the item 63, 62 (fails).
  FailWrite(5);
  testkit::Outcome o = Run(RunPut);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, kCode);
  EXPECT_EQ(o.output, tracktest::kDiskErrorLine);
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{61, 62, 63, 63}));
  EXPECT_EQ(Sector(62), std::string(512, '\0'));
  EXPECT_EQ(Sector(61), std::string(512, '\0'));

  TrackInfo info = Scan();
  EXPECT_EQ(tracktest::Str(info.Owned), "\x3F");
  EXPECT_FALSE(info.HeaderValid);
  EXPECT_FALSE(info.ChainError.Empty());

  // The next PUT erases the half-written item and stores anew; the old
  // creation time is gone with the old header.
  seams::ClearFaults();
  Make(ActionPut, TransFile, dir_ / "in.bin");
  uint32_t before = tracktest::PackedNow();
  o = Run(RunPut);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{63, 63, 62, 61, 60}));
  ExpectItem({63, 62, 61, 60}, data, 0, before);
  EXPECT_TRUE(Scan().HeaderValid);
}

// A PUT beside the old item that fails: while the new item is written, the
// old one stays the item; once the new one is committed, a failure in the
// erase leaves the new one as the item and parts of the old one, which the
// next PUT erases (and commits) before it writes.
TEST_F(ActionsTest, DiskFailureInAPutBesideTheOldItem) {
  const std::string old_data = Pattern(1000, 4), data = Pattern(1000, 6);
  struct Case {
    int failing_write;
    std::vector<int> written;
    const char* item;   // the chain the scan finds afterwards
    const char* stray;  // owned sectors of no item
  } cases[] = {
      {2, {60}, "\x3F\x3E\x3D", "\x3C"},
      {5, {60, 59, 58, 63}, "\x3C\x3B\x3A", "\x3D\x3E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing_write);
    UseTrack(63);
    PutBootRecord();
    PlaceItem({63, 62, 61}, old_data, tracktest::kOldStamp, 5);
    MakeData(data);
    FailWrite(c.failing_write);
    testkit::Outcome o = Run(RunPut);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.output, tracktest::kDiskErrorLine);
    EXPECT_EQ(WrittenSectors(), c.written);
    TrackInfo info = Scan();
    ASSERT_TRUE(info.HeaderValid);
    EXPECT_EQ(tracktest::Str(info.ChainOrder), c.item);
    EXPECT_EQ(tracktest::Str(SectorsWithout(info.Owned, info.ChainOrder)), c.stray);

    seams::ClearFaults();
    MakeData("next");
    o = Run(RunPut);
    ASSERT_FALSE(o.ended) << o.output;
    EXPECT_EQ(disk_.commits.size(), 2u) << "the stray sectors, then the new item";
    info = Scan();
    ASSERT_TRUE(info.HeaderValid);
    EXPECT_EQ(info.Owned.Length(), 1);
    EXPECT_EQ(info.Header.DataLength, 4);
  }
}

// --- GET ----------------------------------------------------------------------

TEST_F(ActionsTest, GetToTheExitCode) {
  PlaceItem({63}, std::string("\x07\x00\xFF", 3), 1, 2);
  struct Case {
    uint16_t index;
    bool verbose;
    int code;
    std::string output;
  };
  const Case cases[] = {
      {0, false, 7, ""},
      {2, false, 255, ""},
      {1, true, 0, "[56268] 63\n[56272]0\n"},
      {3, false, kCode, "[37080]: [56266]\n"},
      {65535, false, kCode, "[37080]: [56266]\n"},
  };
  for (const Case& c : cases) {
    Make(ActionGet, TransErrorLevel).Index = c.index;
    p_.Verbose = c.verbose;
    testkit::Outcome o = Run(RunGet);
    SCOPED_TRACE(c.index);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(disk_.write_calls, 0);
  }
}

TEST_F(ActionsTest, GetRefusals) {
  std::string data = Pattern(600);
  std::vector<std::string> bad_crc = ItemSectors({63, 62}, data, 1, 2);
  {
    // DataCrc of other data, header and sector CRCs correct.
    std::string header = testkit::ItemHeaderBytes(1, 2, Pattern(600, 9));
    bad_crc[0] = testkit::OwnedSector(62, header + data.substr(0, 479));
  }
  struct Case {
    const char* name;
    std::vector<std::string> sectors;  // placed at 63, 62, ...
    TransKind kind;
    std::string output;
  };
  const Case cases[] = {
      {"no item", {}, TransErrorLevel, "[37080]: [50959]\n"},
      {"no item, file", {}, TransFile, "[37080]: [50959]\n"},
      {"empty item", ItemSectors({63}, "", 1, 2), TransErrorLevel, "[37080]: [56266]\n"},
      {"empty item, file", ItemSectors({63}, "", 1, 2), TransFile, "[37080]: [56275]\n"},
      {"no tail", {ItemSectors({63, 62}, data, 1, 2)[0]}, TransErrorLevel, "[37080]: [50959]\n"},
      {"data CRC", bad_crc, TransErrorLevel, "[37080]: [56270]\n"},
      {"data CRC, file", bad_crc, TransFile, "[37080]: [56270]\n"},
  };
  std::string out = dir_ / "out.bin";
  for (const Case& c : cases) {
    UseTrack(63);
    for (size_t i = 0; i < c.sectors.size(); ++i) SetSector(63 - static_cast<int>(i), c.sectors[i]);
    Make(ActionGet, c.kind, out);
    testkit::Outcome o = Run(RunGet, "y");
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(o.ended);
    EXPECT_EQ(o.code, kCode);
    EXPECT_EQ(o.output, c.output);
    EXPECT_FALSE(testkit::Exists(out));
    EXPECT_EQ(disk_.write_calls, 0);
  }
}

TEST_F(ActionsTest, GetToANewFile) {
  std::string data = Pattern(1000);
  PlaceItem({10, 63, 4}, data, 1, 2);
  std::string out = dir_ / "out.bin";
  Make(ActionGet, TransFile, out).Verbose = true;
  testkit::Outcome o = Run(RunGet);
  ASSERT_FALSE(o.ended) << o.output;
  EXPECT_EQ(o.output, "[56268] 10 63 4\n[56271]" + out + "...[40197]\n");
  EXPECT_EQ(testkit::ReadFile(out), data);
  EXPECT_EQ(disk_.write_calls, 0);
}

TEST_F(ActionsTest, GetOverAnExistingFile) {
  std::string data = "new";
  PlaceItem({63}, data, 1, 2);
  std::string out = dir_ / "out.bin";
  std::string old = Pattern(5000);
  std::string question = out + "[6008](Y/N)";
  struct Case {
    const char* name;
    bool batch;
    bool read_only;
    std::string keys;
    bool replaced;
  };
  const Case cases[] = {
      {"yes", false, false, "y", true}, {"wrong key, then yes", false, true, "xY", true},
      {"no", false, false, "n", false}, {"end of input", false, false, "", false},
      {"batch", true, true, "", true},
  };
  for (const Case& c : cases) {
    chmod(out.c_str(), 0644);
    testkit::WriteFile(out, old);
    if (c.read_only) chmod(out.c_str(), 0444);
    Make(ActionGet, TransFile, out).Batch = c.batch;
    testkit::Outcome o = Run(RunGet, c.keys);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(o.ended, !c.replaced);
    EXPECT_EQ(testkit::ReadFile(out), c.replaced ? data : old);
    if (c.batch) {
      EXPECT_EQ(o.output, "");
    } else {
      EXPECT_EQ(o.output.substr(0, question.size()), question);
    }
    if (!c.replaced) {
      EXPECT_EQ(o.code, kCode);
      EXPECT_NE(o.output.find("\n\r[5268]\n"), std::string::npos) << o.output;
    }
  }
  chmod(out.c_str(), 0644);
}

TEST_F(ActionsTest, GetToAFileThatCannotBeWritten) {
  PlaceItem({63}, "abc", 1, 2);
  std::string out = dir_ / "no-such-dir/out.bin";
  Make(ActionGet, TransFile, out);
  testkit::Outcome o = Run(RunGet);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, kCode);
  EXPECT_EQ(o.output, "[45779 3]" + out + ": [file 3]\n");
}

TEST_F(ActionsTest, GetToAFileThatStopsShortIsAFailure) {
  PlaceItem({63, 62}, Pattern(900), 1, 2);
  std::string out = dir_ / "out.bin";
  Make(ActionGet, TransFile, out);
  testkit::Outcome o;
  {
    tracktest::FileSizeLimit limit(500);
    o = Run(RunGet);
  }
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, kCode);
  EXPECT_EQ(o.output, "[45779 39]" + out + ": [file 39]\n");
}

// --- DELETE -------------------------------------------------------------------

TEST_F(ActionsTest, DeleteWithAndWithoutRange) {
  struct Case {
    const char* name;
    std::vector<int> range;
    std::vector<int> written;
    bool verbose;
    std::string output;
  };
  const Case cases[] = {
      {"item", {}, {61, 62, 63}, false, ""},
      {"item, verbose", {}, {61, 62, 63}, true, "[56267] 61 62 63\n"},
      {"foreign sectors", {5, 6, 7}, {5, 6, 7}, false, ""},
      {"boot sector and a free one, in list order", {9, 1}, {9, 1}, false, ""},
  };
  for (const Case& c : cases) {
    UseTrack(63);
    PutBootRecord();
    for (int s = 5; s <= 7; ++s) PutForeign(s);
    PlaceItem({61, 62, 63}, Pattern(1000), 1, 2);
    std::string before(disk_.bytes.begin(), disk_.bytes.end());
    Make(ActionDelete, TransNone).Fill = 0xF6;
    p_.Range = tracktest::List(c.range);
    p_.Verbose = c.verbose;
    testkit::Outcome o = Run(RunDelete);
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(o.ended) << o.output;
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(WrittenSectors(), c.written);
    for (int s = 1; s <= 63; ++s) {
      bool filled = std::find(c.written.begin(), c.written.end(), s) != c.written.end();
      EXPECT_EQ(Sector(s), filled ? std::string(512, '\xF6') : testkit::SectorOf(before, s))
          << "sector " << s;
    }
    TrackInfo info = Scan();
    if (std::find(c.written.begin(), c.written.end(), 1) != c.written.end()) {
      // Without its boot record the track holds no partition table, and
      // foreign sectors on it leave no gap.
      EXPECT_TRUE(info.Free.Empty()) << tracktest::Str(SectorListText(info.Free));
      continue;
    }
    for (int s : c.written) {
      EXPECT_NE(std::find(info.Free.Bytes(), info.Free.Bytes() + info.Free.Length(), s),
                info.Free.Bytes() + info.Free.Length())
          << "sector " << s << " not free";
    }
  }
}

TEST_F(ActionsTest, DeleteWithoutOwnedSectorsWritesNothing) {
  Make(ActionDelete, TransNone).Verbose = true;
  testkit::Outcome o = Run(RunDelete);
  EXPECT_FALSE(o.ended);
  EXPECT_EQ(o.output, "[56267]\n");
  EXPECT_EQ(disk_.write_calls, 0);
}

TEST_F(ActionsTest, DeleteOfTheLastSectorBreaksTheChainUntilAFullDelete) {
  PlaceItem({61, 62, 63}, Pattern(1000), 1, 2);
  Make(ActionDelete, TransNone).Range = tracktest::List({63});
  ASSERT_FALSE(Run(RunDelete).ended);
  TrackInfo info = Scan();
  EXPECT_EQ(tracktest::Str(info.Owned), "\x3D\x3E");
  EXPECT_FALSE(info.HeaderValid);
  EXPECT_EQ(tracktest::Str(info.ChainError), "[56264 0]");

  Make(ActionGet, TransErrorLevel);
  EXPECT_EQ(Run(RunGet).output, "[37080]: [50959]\n");

  Make(ActionDelete, TransNone);
  ASSERT_FALSE(Run(RunDelete).ended);
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{61, 62}));
  info = Scan();
  EXPECT_TRUE(info.Owned.Empty());
  EXPECT_TRUE(info.ChainError.Empty());
}

TEST_F(ActionsTest, DiskFailureInTheMiddleOfDelete) {
  PlaceItem({61, 62, 63}, Pattern(1000), 1, 2);
  std::string before(disk_.bytes.begin(), disk_.bytes.end());
  Make(ActionDelete, TransNone);
  FailWrite(2);
  testkit::Outcome o = Run(RunDelete);
  EXPECT_TRUE(o.ended);
  EXPECT_EQ(o.code, kCode);
  EXPECT_EQ(o.output, tracktest::kDiskErrorLine);
  EXPECT_EQ(Sector(61), std::string(512, '\0'));
  EXPECT_EQ(Sector(62), testkit::SectorOf(before, 62));
  EXPECT_EQ(Sector(63), testkit::SectorOf(before, 63));

  // What is left is two owned sectors; a DELETE clears them.
  seams::ClearFaults();
  EXPECT_EQ(tracktest::Str(Scan().Owned), "\x3E\x3F");
  Make(ActionDelete, TransNone);
  ASSERT_FALSE(Run(RunDelete).ended);
  EXPECT_EQ(WrittenSectors(), (std::vector<int>{62, 63}));
  EXPECT_TRUE(Scan().Owned.Empty());
}

}  // namespace
}  // namespace morvex
