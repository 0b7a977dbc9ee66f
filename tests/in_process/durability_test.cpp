// What a power cut can leave of each writing action, and what the commits
// cost. An action's writes are durable in phases (PUT: the erase, then the
// item; DELETE and RESTORE: their writes), each ended by a commit; a cut
// inside a phase can leave any subset of its writes on the disk, and a
// sector half written.
//
// The crash states are built from the writes and commits that the action
// makes on the memory disk: the committed phases in full, then every subset
// of the open phase when it has at most 12 writes, else its prefixes and
// 4,000 random subsets (MORVEX_SEED fixes them; the seed is printed), and
// each of its sectors torn (the first 256 bytes new, the rest as before)
// beside other subsets.
// GET must return the old item, the new one, or refuse. A failing commit
// ends the run like a failing write. (That the real program on an image
// makes one flush a phase and no other: tests/program/flush_count_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/action_testing.h"
#include "driver/actions.h"
#include "driver/backup_restore.h"
#include "store/track_testing.h"
#include "testkit.h"

namespace morvex {
namespace {

using tracktest::Pattern;

constexpr int kTrack = 63;
constexpr size_t kTrackBytes = kTrack * testkit::kSector;
constexpr size_t kExhaustiveWrites = 12;
constexpr int kRandomSubsets = 4000;
constexpr int kTornBytes = 256;

unsigned Seed() {
  const char* v = std::getenv("MORVEX_SEED");
  unsigned seed = v != nullptr && *v != '\0' ? static_cast<unsigned>(std::atoi(v)) : 0;
  if (seed == 0) seed = std::random_device()();
  printf("[ seed     ] MORVEX_SEED=%u\n", seed);
  return seed;
}

// How the GETs of one scenario ended.
struct Tally {
  long states = 0;
  long old_item = 0;
  long new_item = 0;
  long refused = 0;
  long other = 0;  // bytes that are neither item: must stay 0
  void Add(const Tally& t) {
    states += t.states;
    old_item += t.old_item;
    new_item += t.new_item;
    refused += t.refused;
    other += t.other;
  }
};

enum class Got { Old, New, Refused, Other };

struct Write {
  size_t lba;
  std::vector<uint8_t> bytes;
};

class DurabilityTest : public actiontest::ActionFixture {
 public:
  DurabilityTest() { batch_ = true; }

  // A boot record, the partition behind track 0 filled with bytes of its
  // own, foreign sectors in track 0 (when the room allows) and an old item
  // in the highest old_sectors sectors.
  void OldTrack(int old_sectors, bool foreign) {
    UseTrack(kTrack);
    PutBootRecord();
    for (size_t i = kTrackBytes; i < disk_.bytes.size(); ++i) {
      disk_.bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    if (foreign) {
      for (int s : {5, 6, 7, 10, 20}) PutForeign(s);
    }
    std::vector<int> chain;
    for (int s = kTrack; s > kTrack - old_sectors; --s) chain.push_back(s);
    old_data_ = ItemData(old_sectors, 3);
    PlaceItem(chain, old_data_, tracktest::kOldStamp, tracktest::kOldStamp);
  }

  // Data that fill exactly n sectors.
  static std::string ItemData(int n, int seed) {
    size_t bytes = n == 1 ? 100 : 479 + static_cast<size_t>(n - 2) * 495 + 200;
    if (n == 62) bytes = 62 * 495 - 16;  // the whole room
    return Pattern(bytes, seed);
  }

  // GET to a file on the current disk: which item came back, if any. GET
  // never writes the disk.
  Got GetNow() {
    unlink(out_.c_str());
    Make(ActionGet, TransFile, out_);
    testkit::Outcome o = Run(RunGet);
    EXPECT_EQ(disk_.write_calls, 0);
    if (o.ended) {
      EXPECT_EQ(o.code, kCode);
      EXPECT_TRUE(o.output.find("[50959") != std::string::npos ||
                  o.output.find("[56270") != std::string::npos)
          << o.output;
      EXPECT_FALSE(testkit::Exists(out_));
      return Got::Refused;
    }
    std::string got = testkit::ReadFile(out_);
    if (got == old_data_) return Got::Old;
    if (has_new_ && got == new_data_) return Got::New;
    return Got::Other;
  }

  // Puts a state of track 0 on the disk and counts what GET makes of it.
  Got Check(const std::vector<uint8_t>& track, Tally* t, const std::string& what) {
    std::copy(track.begin(), track.end(), disk_.bytes.begin());
    Got g = GetNow();
    ++t->states;
    switch (g) {
      case Got::Old:
        ++t->old_item;
        break;
      case Got::New:
        ++t->new_item;
        break;
      case Got::Refused:
        ++t->refused;
        break;
      case Got::Other:
        ++t->other;
        ADD_FAILURE() << what << ": GET returned bytes that are neither item";
        break;
    }
    return g;
  }

  static void Apply(std::vector<uint8_t>* track, const Write& w) {
    std::copy(w.bytes.begin(), w.bytes.end(), track->begin() + w.lba * testkit::kSector);
  }

  // Every crash state of one phase whose writes start from track.
  void CrashStates(const std::vector<uint8_t>& track, const std::vector<Write>& phase,
                   std::mt19937* rng, Tally* t, const std::string& label) {
    const size_t n = phase.size();
    auto with = [&](const std::vector<bool>& chosen, int torn, const std::string& what) {
      std::vector<uint8_t> state = track;
      for (size_t i = 0; i < n; ++i) {
        if (chosen[i]) Apply(&state, phase[i]);
      }
      if (torn >= 0) {
        const Write& w = phase[static_cast<size_t>(torn)];
        std::copy(w.bytes.begin(), w.bytes.begin() + kTornBytes,
                  state.begin() + w.lba * testkit::kSector);
      }
      Check(state, t, label + ", " + what);
    };
    auto mask_text = [](const std::vector<bool>& chosen) {
      std::string s;
      for (bool b : chosen) s += b ? '1' : '0';
      return s;
    };
    std::vector<std::vector<bool>> subsets;
    if (n <= kExhaustiveWrites) {
      for (uint32_t m = 0; m < (1u << n); ++m) {
        std::vector<bool> chosen(n);
        for (size_t i = 0; i < n; ++i) chosen[i] = (m >> i) & 1;
        subsets.push_back(chosen);
      }
    } else {
      for (size_t k = 0; k <= n; ++k) {  // in order, as a disk without a cache writes
        std::vector<bool> chosen(n);
        for (size_t i = 0; i < k; ++i) chosen[i] = true;
        subsets.push_back(chosen);
      }
      for (int r = 0; r < kRandomSubsets; ++r) {
        std::vector<bool> chosen(n);
        for (size_t i = 0; i < n; ++i) chosen[i] = ((*rng)() & 1) != 0;
        subsets.push_back(chosen);
      }
    }
    for (const std::vector<bool>& chosen : subsets) with(chosen, -1, "writes " + mask_text(chosen));
    // Each sector torn: beside every subset of the other writes of a small
    // phase; in a large one beside none, all, or (in order) those before it.
    if (n <= kExhaustiveWrites) {
      for (const std::vector<bool>& chosen : subsets) {
        for (size_t torn = 0; torn < n; ++torn) {
          if (!chosen[torn]) {
            with(chosen, static_cast<int>(torn),
                 "write " + std::to_string(torn + 1) + " torn beside " + mask_text(chosen));
          }
        }
      }
      return;
    }
    for (size_t torn = 0; torn < n; ++torn) {
      std::vector<bool> none(n), all(n, true), before(n);
      for (size_t i = 0; i < torn; ++i) before[i] = true;
      all[torn] = none[torn] = false;
      const std::string what = "write " + std::to_string(torn + 1) + " torn";
      with(none, static_cast<int>(torn), what + ", no other");
      with(all, static_cast<int>(torn), what + ", all others");
      if (torn > 0 && torn + 1 < n) with(before, static_cast<int>(torn), what + ", in order");
    }
  }

  testkit::ScratchDir dir_;
  std::string out_ = dir_ / "got.bin";
  std::string old_data_;
  std::string new_data_;
  bool has_new_ = false;
};

struct Scenario {
  std::string name;
  int old_sectors;  // of the item on the track before the action
  bool foreign;
  size_t phases;            // commits of the action
  const char* final_state;  // what GET gives after the whole action: "new" or "refused"
  std::function<void(DurabilityTest*)> make;
  void (*action)(Params*, const TrackInfo&);
  std::set<int> may_write;  // sectors; empty: every sector that was owned or free
};

std::vector<Scenario> Scenarios(const testkit::ScratchDir& dir) {
  // A backup of another track 0: a new item of three sectors where the old
  // one lies, free and foreign sectors elsewhere.
  const std::string backup = dir / "track.bin";
  {
    std::vector<std::string> item = tracktest::ItemSectors(
        {63, 62, 61}, DurabilityTest::ItemData(3, 8), tracktest::kOldStamp, tracktest::kOldStamp);
    std::string image;
    for (int s = 2; s <= 60; ++s) {
      image += s % 3 == 0 ? std::string(512, '\xF6') : Pattern(512, s + 100);
    }
    for (int i = 2; i >= 0; --i) image += item[static_cast<size_t>(i)];
    testkit::WriteFile(backup, image);
  }
  std::set<int> track;
  for (int s = 2; s <= kTrack; ++s) track.insert(s);
  std::vector<Scenario> list;
  for (int old_sectors : {1, 3, 62}) {
    for (int new_sectors : {1, 2, 62}) {
      bool foreign = old_sectors < 62 && new_sectors < 62;
      list.push_back(
          {"PUT of " + std::to_string(new_sectors) + " over " + std::to_string(old_sectors),
           old_sectors,
           foreign,
           2,
           "new",
           [new_sectors](DurabilityTest* t) {
             t->new_data_ = DurabilityTest::ItemData(new_sectors, 5);
             t->has_new_ = true;
             t->MakeData(t->new_data_);
           },
           RunPut,
           {}});
    }
  }
  list.push_back({"DELETE",
                  3,
                  true,
                  1,
                  "refused",
                  [](DurabilityTest* t) { t->Make(ActionDelete, TransNone); },
                  RunDelete,
                  {61, 62, 63}});
  list.push_back({"DELETE with RANGE",
                  3,
                  true,
                  1,
                  "refused",
                  [](DurabilityTest* t) {
                    t->Make(ActionDelete, TransNone).Range = tracktest::List({5, 6, 7, 62});
                  },
                  RunDelete,
                  {5, 6, 7, 62}});
  list.push_back({"RESTORE", 3, true, 1, "new",
                  [backup](DurabilityTest* t) {
                    t->new_data_ = DurabilityTest::ItemData(3, 8);
                    t->has_new_ = true;
                    t->Make(ActionRestore, TransFile, backup);
                  },
                  RunRestore, track});
  return list;
}

TEST_F(DurabilityTest, EveryCrashStateGivesTheOldItemTheNewOneOrNothing) {
  std::mt19937 rng(Seed());
  Tally total;
  for (const Scenario& sc : Scenarios(dir_)) {
    SCOPED_TRACE(sc.name);
    has_new_ = false;
    OldTrack(sc.old_sectors, sc.foreign);
    const std::vector<uint8_t> before = disk_.bytes;
    const std::vector<uint8_t> base(before.begin(), before.begin() + kTrackBytes);
    TrackInfo info = Scan();
    std::set<int> allowed = sc.may_write;
    if (allowed.empty()) {
      for (int i = 1; i <= info.Owned.Length(); ++i) allowed.insert(info.Owned.At(i));
      for (int i = 1; i <= info.Free.Length(); ++i) allowed.insert(info.Free.At(i));
    }

    // The action once, on the disk as it was: its writes and commits.
    sc.make(this);
    testkit::Outcome run = Run(sc.action);
    ASSERT_FALSE(run.ended) << run.output;
    const std::vector<size_t> commits = disk_.commits;  // GET below clears the log
    ASSERT_EQ(commits.size(), sc.phases);
    ASSERT_EQ(commits.back(), disk_.writes.size()) << "writes after the last commit";
    std::vector<Write> writes;
    for (size_t i = 0; i < disk_.writes.size(); ++i) {
      size_t lba = static_cast<size_t>(disk_.writes[i]);
      EXPECT_TRUE(lba < static_cast<size_t>(kTrack) && allowed.count(static_cast<int>(lba) + 1))
          << "sector " << lba + 1;
      writes.push_back({lba, disk_.written[i]});
    }
    // No sector outside the action's own differs, on the whole disk.
    for (size_t lba = 0; lba * testkit::kSector < before.size(); ++lba) {
      if (lba < static_cast<size_t>(kTrack) && allowed.count(static_cast<int>(lba) + 1)) continue;
      ASSERT_TRUE(std::equal(before.begin() + lba * testkit::kSector,
                             before.begin() + (lba + 1) * testkit::kSector,
                             disk_.bytes.begin() + lba * testkit::kSector))
          << "sector " << lba + 1;
    }
    const std::vector<uint8_t> after(disk_.bytes.begin(), disk_.bytes.begin() + kTrackBytes);

    Tally t, ends;  // ends: the disk before and after, not crash states
    EXPECT_EQ(Check(base, &ends, "before"), Got::Old);
    std::vector<uint8_t> committed = base;
    size_t start = 0;
    std::ostringstream phases;
    for (size_t end : commits) {
      std::vector<Write> phase(writes.begin() + static_cast<long>(start),
                               writes.begin() + static_cast<long>(end));
      phases << (start == 0 ? "" : " + ") << phase.size();
      CrashStates(committed, phase, &rng, &t,
                  sc.name + ", phase of " + std::to_string(phase.size()) + " writes");
      for (const Write& w : phase) Apply(&committed, w);
      start = end;
    }
    EXPECT_EQ(committed, after);
    EXPECT_EQ(Check(after, &ends, "after"),
              std::string(sc.final_state) == "new" ? Got::New : Got::Refused);
    EXPECT_EQ(t.other, 0);
    printf("[ crashes  ] %s (%s writes): %ld states, old %ld, new %ld, refused %ld\n",
           sc.name.c_str(), phases.str().c_str(), t.states, t.old_item, t.new_item, t.refused);
    total.Add(t);
  }
  printf("[ crashes  ] in all: %ld states, old %ld, new %ld, refused %ld, other bytes %ld\n",
         total.states, total.old_item, total.new_item, total.refused, total.other);
  EXPECT_EQ(total.other, 0);
}

// A commit that fails ends the run as a failing write does: the ERRORCODE
// and the disk-error text, no write after it, no line that says the item
// was stored, and a disk that serves the next PUT and GET.
TEST_F(DurabilityTest, EveryFailingCommitEndsTheRunCleanly) {
  int failed = 0;
  for (const Scenario& sc : Scenarios(dir_)) {
    SCOPED_TRACE(sc.name);
    OldTrack(sc.old_sectors, sc.foreign);
    sc.make(this);
    testkit::Outcome clean = Run(sc.action);
    ASSERT_FALSE(clean.ended) << clean.output;
    const std::vector<int> reference = disk_.writes;
    const std::vector<size_t> commits = disk_.commits;
    for (size_t k = 1; k <= commits.size(); ++k) {
      SCOPED_TRACE("failing commit " + std::to_string(k));
      OldTrack(sc.old_sectors, sc.foreign);
      sc.make(this);
      TrackInfo info = Scan();
      FailCommit(static_cast<int>(k));
      testkit::Outcome o = testkit::CaptureCall([&] { sc.action(&p_, info); });
      ++failed;
      EXPECT_TRUE(o.ended);
      EXPECT_EQ(o.code, kCode);
      EXPECT_NE(o.output.find(tracktest::kDiskErrorLine), std::string::npos) << o.output;
      EXPECT_EQ(o.output.find("[56273"), std::string::npos) << "a summary line: " << o.output;
      EXPECT_EQ(disk_.commit_calls, static_cast<int>(k));
      EXPECT_EQ(disk_.writes,
                std::vector<int>(reference.begin(), reference.begin() + commits[k - 1]));
      // The next PUT and GET work.
      seams::ClearFaults();
      has_new_ = true;
      new_data_ = Pattern(700, 9);
      MakeData(new_data_);
      testkit::Outcome put = Run(RunPut);
      ASSERT_FALSE(put.ended) << put.output;
      EXPECT_EQ(GetNow(), Got::New);
    }
  }
  printf("[ faults   ] commits: %d failing commits, all ended the run with the disk error\n",
         failed);
  EXPECT_EQ(failed, 9 * 2 + 3);
}

}  // namespace
}  // namespace morvex
