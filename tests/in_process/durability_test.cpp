// What a power cut can leave of each writing action, and what the commits
// cost. A commit puts every write before it on stable storage; a cut can
// leave any subset of the writes since the last commit on the disk, and a
// sector half written. The writes after a run's last commit (the erase of
// the old item behind a PUT that wrote the new one beside it) stay open
// into the next run: a cut there can leave them in any combination with
// that run's own writes up to its first commit.
//
// The crash states are built from the writes and commits that the actions
// make on the memory disk: for each stretch between two commits, the state
// at its start with every subset of its writes when it has at most 12, else
// its prefixes and 4,000 random subsets (MORVEX_SEED fixes them; the seed is
// printed), and each of its sectors torn (the first 256 bytes new, the rest
// as before) beside other subsets.
// GET on a crash state must return the item the stretch started from or the
// one it ends with: for a PUT whose new item fits beside the old one,
// exactly one of them in every state; for the others, one of them or a
// refusal. Never other bytes. A failing commit ends the run like a failing
// write. (That the real program on an image makes one flush a phase and no
// other: tests/program/flush_count_test.cpp.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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
  long other = 0;  // bytes that are neither item, or an item the stretch cannot give: must stay 0
  void Add(const Tally& t) {
    states += t.states;
    old_item += t.old_item;
    new_item += t.new_item;
    refused += t.refused;
    other += t.other;
  }
};

// What GET gave: the item before the action, the one after, or none.
enum class Got { Old, New, Refused, Other };

struct Write {
  size_t lba;
  std::vector<uint8_t> bytes;
};

class DurabilityTest : public actiontest::ActionFixture {
 public:
  DurabilityTest() { batch_ = true; }
  using tracktest::MemoryTrackTest::PlaceItem;
  using tracktest::MemoryTrackTest::SetSector;

  // A boot record (unless blank), the partition behind track 0 filled with
  // bytes of its own, foreign sectors in track 0 (when asked) and an old
  // item of data along chain.
  void OldTrack(const std::vector<int>& chain, const std::string& data, bool foreign,
                bool blank = false) {
    UseTrack(kTrack);
    if (!blank) PutBootRecord();
    for (size_t i = kTrackBytes; i < disk_.bytes.size(); ++i) {
      disk_.bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    if (foreign) {
      for (int s : {5, 6, 7, 10, 20}) PutForeign(s);
    }
    old_data_ = data;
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

  // Puts a state of track 0 on the disk and counts what GET makes of it:
  // one of the allowed results, or a refusal where refusals are allowed.
  void Check(const std::vector<uint8_t>& track, const std::set<Got>& allowed, bool may_refuse,
             Tally* t, const std::string& what) {
    std::copy(track.begin(), track.end(), disk_.bytes.begin());
    Got g = GetNow();
    ++t->states;
    bool fine = allowed.count(g) != 0 || (may_refuse && g == Got::Refused);
    if (!fine) {
      ++t->other;
      ADD_FAILURE() << what << ": GET gave " << static_cast<int>(g);
      return;
    }
    if (g == Got::Old) ++t->old_item;
    if (g == Got::New) ++t->new_item;
    if (g == Got::Refused) ++t->refused;
  }

  Got GetOn(const std::vector<uint8_t>& track) {
    std::copy(track.begin(), track.end(), disk_.bytes.begin());
    return GetNow();
  }

  static bool AllEqual(const std::vector<uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == bytes[0]; });
  }

  static void Apply(std::vector<uint8_t>* track, const Write& w) {
    std::copy(w.bytes.begin(), w.bytes.end(), track->begin() + w.lba * testkit::kSector);
  }

  // Every crash state of one stretch of writes that start from track.
  void CrashStates(const std::vector<uint8_t>& track, const std::vector<Write>& phase,
                   const std::set<Got>& allowed, bool may_refuse, std::mt19937* rng, Tally* t,
                   const std::string& label) {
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
      // On a disk without a partition table a torn erase leaves a sector
      // that is neither blank nor Morvex's, so the track is no longer taken
      // for a blank one: no gap, no item.
      const bool torn_fill =
          torn >= 0 && torn_fill_may_refuse_ && AllEqual(phase[static_cast<size_t>(torn)].bytes);
      Check(state, allowed, may_refuse || torn_fill, t, label + ", " + what);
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
    // stretch; in a large one beside none, all, or (in order) those before it.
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
  bool torn_fill_may_refuse_ = false;
};

// One run of an action within a scenario.
struct Step {
  std::function<void(DurabilityTest*)> make;  // its Params, and new_data_
  void (*action)(Params*, const TrackInfo&);
  size_t commits;
  int first_sector;  // the first sector it writes (0: not checked)
};

struct Scenario {
  std::string name;
  std::function<void(DurabilityTest*)> track;  // the track before the first step
  bool old_or_new;          // every crash state gives exactly one of the two items
  const char* final_state;  // what GET gives after the last step: "new" or "refused"
  std::vector<Step> steps;
  std::set<int> may_write;  // sectors; empty: every sector that was owned or free
  bool blank_disk = false;  // no partition table: a torn erase may leave no item
};

// A PUT of data as the quoted text of the command line (or, with a file
// name, of that file).
Step Put(const std::string& data, size_t commits, int first_sector = 0,
         const std::string& file = "") {
  return {[data, file](DurabilityTest* t) {
            t->new_data_ = data;
            t->has_new_ = true;
            if (file.empty()) {
              t->MakeData(t->new_data_);
            } else {
              testkit::WriteFile(file, data);
              t->Make(ActionPut, TransFile, file);
            }
          },
          RunPut, commits, first_sector};
}

Step Delete(size_t commits) {
  return {[](DurabilityTest* t) { t->Make(ActionDelete, TransNone); }, RunDelete, commits, 0};
}

// RESTORE of the backup file: the commit of earlier writes, then the track.
Step Restore(const std::string& backup) {
  return {[backup](DurabilityTest* t) {
            t->new_data_ = DurabilityTest::ItemData(3, 8);
            t->has_new_ = true;
            t->Make(ActionRestore, TransFile, backup);
          },
          RunRestore, 2, 0};
}

std::vector<int> Down(int from, int count) {
  std::vector<int> chain;
  for (int s = from; s > from - count; --s) chain.push_back(s);
  return chain;
}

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
  const std::string file = dir / "item.bin";
  auto old_item = [](std::vector<int> chain, std::string data, bool foreign = false) {
    return [chain, data, foreign](DurabilityTest* t) { t->OldTrack(chain, data, foreign); };
  };
  std::set<int> track;
  for (int s = 2; s <= kTrack; ++s) track.insert(s);
  std::vector<Scenario> list;
  // Sizes: 1 byte, 2,000 bytes (five sectors), and items of 1, 2, 3 and 62
  // sectors among foreign sectors.
  list.push_back({"1 byte over 1 byte", old_item({63}, "A"), true, "new", {Put("B", 1, 62)}, {}});
  list.push_back({"2,000 bytes over 2,000 bytes",
                  old_item(Down(63, 5), Pattern(2000, 1)),
                  true,
                  "new",
                  {Put(Pattern(2000, 2), 1, 58)},
                  {}});
  list.push_back({"a file over a value and back",
                  old_item({63}, "value"),
                  true,
                  "new",
                  {Put(Pattern(3000, 3), 1, 62, file), Put("back", 1, 63)},
                  {}});
  // The place alternates: 63-61, 60-58, 63-61, 60-58.
  list.push_back({"four PUTs in a row",
                  old_item(Down(63, 3), Pattern(1000, 4)),
                  true,
                  "new",
                  {Put(Pattern(1000, 5), 1, 60), Put(Pattern(1000, 6), 1, 63),
                   Put(Pattern(1000, 7), 1, 60), Put(Pattern(1000, 8), 1, 63)},
                  {}});
  // Back to back beside one another: 63-39, 38, 63, 62. The PUT of "y"
  // leaves its erase of "x" open, and the PUT of "z" writes z before its
  // flush: a cut can keep z and lose the erase, three complete items.
  const std::string twelve = dir / "twelve.bin";
  list.push_back(
      {"four PUTs, three items after a cut",
       old_item({2}, "A"),
       true,
       "new",
       {Put(Pattern(12000, 17), 1, 63, twelve), Put("x", 1, 38), Put("y", 1, 63), Put("z", 1, 62)},
       {}});
  // A cut in a PUT left the item before (63-61) and the item (60-58): the
  // copy is erased and committed first, then the new item goes beside.
  list.push_back({"a PUT after a cut that left two complete items",
                  [](DurabilityTest* t) {
                    t->OldTrack(Down(63, 3), Pattern(1000, 9), false);
                    t->PlaceItem(Down(60, 3), Pattern(1000, 10), tracktest::kOldStamp,
                                 tracktest::kOldStamp + 1);
                    t->old_data_ = Pattern(1000, 10);
                  },
                  true,
                  "new",
                  {Put(Pattern(1000, 11), 2)},
                  {}});
  // The item 11-12 and a chain from 10 that meets it in 12 but whose data
  // do not match its header: the PUT erases 10 alone, and commits, before it
  // writes the new item; 11 and 12 stay whole until the new item is stored.
  list.push_back({"a PUT beside an item that another chain meets",
                  [](DurabilityTest* t) {
                    const std::string tail = Pattern(200, 19);
                    t->OldTrack({11, 12}, Pattern(479, 18) + tail, false);
                    t->SetSector(
                        10, testkit::OwnedSector(12, testkit::ItemHeaderBytes(
                                                         tracktest::kOldStamp, tracktest::kOldStamp,
                                                         Pattern(479, 20) + tail) +
                                                         Pattern(479, 21)));
                  },
                  true,
                  "new",
                  {Put("n", 2, 10)},
                  {}});
  // A blank disk: sector 1 is the last candidate of all, never taken
  // beside an item, so a new item of 32 sectors over an old one of 31 erases
  // the old one first and goes to 63..32.
  std::set<int> behind_boot_record = track;
  list.push_back({"blank track, sector 1 the last candidate",
                  [](DurabilityTest* t) {
                    t->OldTrack(Down(63, 31), Pattern(31 * 495 - 16, 12), false, true);
                  },
                  false,
                  "new",
                  {Put(Pattern(32 * 495 - 16, 13), 3, 33)},
                  behind_boot_record,
                  true});
  // Beside an item of one sector 61 sectors hold 30,179 bytes; one byte
  // more does not fit beside it, and the old item is erased first.
  list.push_back({"the largest item beside the old one",
                  old_item({63}, "A"),
                  true,
                  "new",
                  {Put(Pattern(61 * 495 - 16, 14), 1, 62)},
                  {}});
  // Not beside: the commit before the erase, the erase, the new item.
  list.push_back({"one byte more than fits beside",
                  old_item({63}, "A"),
                  false,
                  "new",
                  {Put(Pattern(61 * 495 - 15, 15), 3, 63)},
                  {}});
  for (int old_sectors : {1, 3, 62}) {
    for (int new_sectors : {1, 2, 62}) {
      bool foreign = old_sectors < 62 && new_sectors < 62;
      // Beside the old item: 62 sectors less 5 foreign ones less its own.
      bool beside = foreign && old_sectors + new_sectors <= 57;
      list.push_back(
          {"PUT of " + std::to_string(new_sectors) + " sectors over " + std::to_string(old_sectors),
           old_item(Down(63, old_sectors), DurabilityTest::ItemData(old_sectors, 3), foreign),
           beside,
           "new",
           {Put(DurabilityTest::ItemData(new_sectors, 5), beside ? 1 : 3)},
           {}});
    }
  }
  list.push_back({"DELETE",
                  old_item(Down(63, 3), DurabilityTest::ItemData(3, 3), true),
                  false,
                  "refused",
                  {Delete(2)},
                  {61, 62, 63}});
  list.push_back({"DELETE with RANGE",
                  old_item(Down(63, 3), DurabilityTest::ItemData(3, 3), true),
                  false,
                  "refused",
                  {{[](DurabilityTest* t) {
                      t->Make(ActionDelete, TransNone).Range = tracktest::List({5, 6, 7, 62});
                    },
                    RunDelete, 2, 0}},
                  {5, 6, 7, 62}});
  list.push_back({"RESTORE",
                  old_item(Down(63, 3), DurabilityTest::ItemData(3, 3), true),
                  false,
                  "new",
                  {Restore(backup)},
                  track});
  // A PUT beside the old item leaves its erase of the old one open; what
  // overwrites the new item next commits that erase first, so that no cut
  // brings the item before back.
  list.push_back({"a PUT that does not fit beside, after one beside",
                  old_item({63}, "A"),
                  false,
                  "new",
                  {Put("B", 1, 62), Put(Pattern(61 * 495 - 15, 16), 3, 62)},
                  {}});
  list.push_back({"DELETE after a PUT beside",
                  old_item(Down(63, 3), DurabilityTest::ItemData(3, 3), true),
                  false,
                  "refused",
                  {Put(DurabilityTest::ItemData(3, 4), 1, 60), Delete(2)},
                  {}});
  list.push_back({"RESTORE after a PUT beside",
                  old_item(Down(63, 3), DurabilityTest::ItemData(3, 3), true),
                  false,
                  "new",
                  {Put(DurabilityTest::ItemData(1, 4), 1, 60), Restore(backup)},
                  track});
  return list;
}

TEST_F(DurabilityTest, EveryCrashStateGivesTheOldItemTheNewOneOrNothing) {
  std::mt19937 rng(Seed());
  Tally total;
  for (const Scenario& sc : Scenarios(dir_)) {
    SCOPED_TRACE(sc.name);
    has_new_ = false;
    torn_fill_may_refuse_ = sc.blank_disk;
    sc.track(this);
    const std::vector<uint8_t> before = disk_.bytes;
    // The track as stable storage holds it, and the writes not yet committed.
    std::vector<uint8_t> durable(before.begin(), before.begin() + kTrackBytes);
    std::vector<Write> open;
    EXPECT_EQ(GetOn(durable), Got::Old) << "before";
    Tally t;
    std::ostringstream shape;
    for (size_t k = 0; k < sc.steps.size(); ++k) {
      const Step& step = sc.steps[k];
      SCOPED_TRACE("step " + std::to_string(k + 1));
      if (k > 0) {
        old_data_ = new_data_;
        has_new_ = false;
      }
      // The disk as the run sees it: every write so far.
      std::vector<uint8_t> seen = durable;
      for (const Write& w : open) Apply(&seen, w);
      std::copy(seen.begin(), seen.end(), disk_.bytes.begin());
      TrackInfo info = Scan();
      std::set<int> allowed = sc.may_write;
      if (allowed.empty()) {
        for (int i = 1; i <= info.Owned.Length(); ++i) allowed.insert(info.Owned.At(i));
        for (int i = 1; i <= info.Free.Length(); ++i) allowed.insert(info.Free.At(i));
      }
      const std::vector<uint8_t> whole = disk_.bytes;

      // The action once: its writes and commits.
      step.make(this);
      testkit::Outcome run = Run(step.action);
      ASSERT_FALSE(run.ended) << run.output;
      const std::vector<size_t> commits = disk_.commits;  // GET below clears the log
      ASSERT_EQ(commits.size(), step.commits);
      std::vector<Write> writes;
      for (size_t i = 0; i < disk_.writes.size(); ++i) {
        size_t lba = static_cast<size_t>(disk_.writes[i]);
        EXPECT_TRUE(lba < static_cast<size_t>(kTrack) && allowed.count(static_cast<int>(lba) + 1))
            << "sector " << lba + 1;
        writes.push_back({lba, disk_.written[i]});
      }
      if (step.first_sector != 0) {
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(static_cast<int>(writes[0].lba) + 1, step.first_sector);
      }
      // No sector outside the action's own differs, on the whole disk.
      for (size_t lba = 0; lba * testkit::kSector < whole.size(); ++lba) {
        if (lba < static_cast<size_t>(kTrack) && allowed.count(static_cast<int>(lba) + 1)) continue;
        ASSERT_TRUE(std::equal(whole.begin() + lba * testkit::kSector,
                               whole.begin() + (lba + 1) * testkit::kSector,
                               disk_.bytes.begin() + lba * testkit::kSector))
            << "sector " << lba + 1;
      }
      const std::vector<uint8_t> after(disk_.bytes.begin(), disk_.bytes.begin() + kTrackBytes);

      // Each stretch up to a commit, the first with the writes left open
      // by the step before: every state gives what the stretch starts from
      // or what it ends with.
      size_t start = 0;
      shape << (k == 0 ? "" : "; ");
      bool first = true;
      for (size_t end : commits) {
        std::vector<Write> stretch = open;
        stretch.insert(stretch.end(), writes.begin() + static_cast<long>(start),
                       writes.begin() + static_cast<long>(end));
        std::vector<uint8_t> next = durable;
        for (const Write& w : stretch) Apply(&next, w);
        std::set<Got> ends = {GetOn(durable), GetOn(next)};
        shape << (first ? "" : " + ") << stretch.size();
        first = false;
        CrashStates(durable, stretch, ends, !sc.old_or_new, &rng, &t,
                    "a stretch of " + std::to_string(stretch.size()) + " writes");
        durable = next;
        open.clear();
        start = end;
      }
      open.assign(writes.begin() + static_cast<long>(start), writes.end());
      if (!open.empty()) shape << " + " << open.size() << " open";
      std::vector<uint8_t> all = durable;
      for (const Write& w : open) Apply(&all, w);
      EXPECT_EQ(all, after);
      EXPECT_EQ(GetOn(after), k + 1 < sc.steps.size() || std::string(sc.final_state) == "new"
                                  ? Got::New
                                  : Got::Refused);
    }
    // The writes the last step left open: whatever of them a cut keeps, the
    // item stays what the step made it.
    if (!open.empty()) {
      std::vector<uint8_t> all = durable;
      for (const Write& w : open) Apply(&all, w);
      CrashStates(durable, open, {GetOn(all)}, false, &rng, &t, "the open writes");
    }
    EXPECT_EQ(t.other, 0);
    printf("[ crashes  ] %s (%s writes): %ld states, old %ld, new %ld, refused %ld, other %ld\n",
           sc.name.c_str(), shape.str().c_str(), t.states, t.old_item, t.new_item, t.refused,
           t.other);
    if (sc.old_or_new && !sc.blank_disk) {
      EXPECT_EQ(t.refused, 0);
    }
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
    const Step& step = sc.steps[0];
    sc.track(this);
    step.make(this);
    testkit::Outcome clean = Run(step.action);
    ASSERT_FALSE(clean.ended) << clean.output;
    const std::vector<int> reference = disk_.writes;
    const std::vector<size_t> commits = disk_.commits;
    for (size_t k = 1; k <= commits.size(); ++k) {
      SCOPED_TRACE("failing commit " + std::to_string(k));
      sc.track(this);
      step.make(this);
      TrackInfo info = Scan();
      FailCommit(static_cast<int>(k));
      testkit::Outcome o = testkit::CaptureCall([&] { step.action(&p_, info); });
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
  // One commit for each PUT beside the old item (13 first steps), two for
  // the PUT after a cut and the one beside a chain that meets the item,
  // three for the seven that do not fit beside, two each for DELETE, DELETE
  // with RANGE and RESTORE.
  EXPECT_EQ(failed, 13 + 2 * 2 + 3 * 7 + 2 * 3);
}

}  // namespace
}  // namespace morvex
