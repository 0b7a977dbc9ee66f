// The real program under power cuts and concurrent runs, on an image file
// that also holds other software's sectors.
//
// Sizes: MORVEX_POWER_CUTS cuts (default 200, 50 in a sanitizer build) and
// MORVEX_CONCURRENT_ROUNDS rounds for each of 8 processes (default 100, 25
// in a sanitizer build, whose program starts slowly); `make reliability`
// runs 1000 and 300. MORVEX_SEED fixes the random choices (the seed used is
// printed).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"
#include "track_fixture.h"

namespace testkit {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kSizeDivisor = 4;
#else
constexpr int kSizeDivisor = 1;
#endif

int EnvCount(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

unsigned Seed() {
  unsigned seed = static_cast<unsigned>(EnvCount("MORVEX_SEED", 0));
  if (seed == 0) seed = std::random_device()();
  printf("[ seed     ] MORVEX_SEED=%u\n", seed);
  return seed;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string RandomBytes(std::mt19937* rng, size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>((*rng)() & 0xFF);
  return s;
}

// A partitioned image whose track 0 also holds sectors of other software
// (5, 30 and 47) and whose partition is filled with bytes that are not zero.
std::string SharedImage() {
  std::string img = PartitionedImage();
  for (size_t i = 63 * kSector; i < img.size(); ++i) img[i] = static_cast<char>(i * 13 + 1);
  for (int s : {5, 30, 47}) {
    std::string foreign(kSector, '\0');
    for (int i = 0; i < kSector; ++i) foreign[i] = static_cast<char>(s * 7 + i);
    SetSector(&img, s, foreign);
  }
  return img;
}

// Every byte of the image except the sectors Morvex may use for the item
// (those free or owned at the start: 2..63 without the foreign ones).
void ExpectForeignKept(const std::string& before, const std::string& after) {
  ASSERT_EQ(before.size(), after.size());
  for (int s = 1; s * kSector <= static_cast<int>(before.size()); ++s) {
    bool item_room = s >= 2 && s <= 63 && s != 5 && s != 30 && s != 47;
    if (!item_room) {
      EXPECT_EQ(SectorOf(after, s), SectorOf(before, s)) << "sector " << s;
    }
  }
}

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The program started with its output thrown away; killed with SIGKILL
// after delay_us microseconds unless it ended before. True when the kill
// cut the run short; *code gets the exit code of a run that ended itself.
bool RunAndCut(const Installation& inst, const std::vector<std::string>& args, long delay_us,
               int* code) {
  std::string program = inst.Path("morvex");
  fflush(nullptr);  // or the child would write our buffered output once more
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
    if (chdir(inst.dir().path().c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  timespec ts{delay_us / 1000000, (delay_us % 1000000) * 1000};
  nanosleep(&ts, nullptr);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The room of the partitioned image less the three foreign sectors.
constexpr size_t kRoom = 59 * 495 - 16;

TEST(PowerCutTest, GetReturnsAStoredValueOrRefuses) {
  const int cuts_wanted = EnvCount("MORVEX_POWER_CUTS", 200 / kSizeDivisor);
  std::mt19937 rng(Seed());
  Installation inst;
  const std::string image = inst.Path("disk.img");
  const std::string original = SharedImage();
  WriteFile(image, original);

  // How long a run takes to its end, for a small and the largest item: the
  // cuts fall anywhere between the start and a little after the end.
  auto timed_put = [&](size_t n) {
    WriteFile(inst.Path("in.bin"), RandomBytes(&rng, n));
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
      double t = Now();
      RunResult r = inst.Run({"/a=p", "/t=in.bin"});
      EXPECT_EQ(r.code, 0) << r.output;
      best = std::min(best, Now() - t);
    }
    return best * 1e6;
  };
  const double small_us = timed_put(1), large_us = timed_put(kRoom);

  std::string committed = ReadFile(inst.Path("in.bin"));  // the last PUT that ended
  int cuts = 0, runs = 0, got_old = 0, got_new = 0, refused = 0, refused_crc = 0, wrong = 0;
  for (int round = 0; cuts < cuts_wanted && round < 4 * cuts_wanted; ++round) {
    size_t n = 1 + rng() % kRoom;
    if (rng() % 4 == 0) n = 1 + rng() % 600;  // many one- and two-sector items too
    const std::string data = RandomBytes(&rng, n);
    WriteFile(inst.Path("in.bin"), data);
    const double expected_us = small_us + (large_us - small_us) * static_cast<double>(n) / kRoom;
    const long delay =
        static_cast<long>(std::uniform_real_distribution<>(0, 1.2)(rng) * expected_us);
    int code = -1;
    ++runs;
    if (!RunAndCut(inst, {"/a=p", "/t=in.bin"}, delay, &code)) {
      ASSERT_EQ(code, 0) << "a PUT that was not cut failed";
      committed = data;
      continue;
    }
    ++cuts;

    unlink(inst.Path("out.bin").c_str());
    RunResult get = inst.Run({"/a=g", "/t=out.bin", "/b"});
    if (get.code == 0) {
      std::string out = ReadFile(inst.Path("out.bin"));
      if (out == committed) {
        ++got_old;
      } else if (out == data) {
        ++got_new;
      } else {
        ++wrong;
        ADD_FAILURE() << "cut " << cuts << ": GET returned " << out.size()
                      << " bytes that no PUT stored";
      }
    } else {
      ++refused;
      refused_crc += Contains(get.output, "[56270]");
      EXPECT_EQ(get.code, 255) << get.output;
      EXPECT_TRUE(Contains(get.output, "[50959]") || Contains(get.output, "[56270]")) << get.output;
      EXPECT_FALSE(Exists(inst.Path("out.bin")));
    }

    // The next PUT always succeeds, and its item is the one GET returns.
    const std::string next = RandomBytes(&rng, 1 + rng() % 2000);
    WriteFile(inst.Path("in.bin"), next);
    RunResult put = inst.Run({"/a=p", "/t=in.bin"});
    ASSERT_EQ(put.code, 0) << "after cut " << cuts << ": " << put.output;
    committed = next;
  }
  RunResult get = inst.Run({"/a=g", "/t=out.bin", "/b"});
  ASSERT_EQ(get.code, 0) << get.output;
  EXPECT_EQ(ReadFile(inst.Path("out.bin")), committed);
  ExpectForeignKept(original, ReadFile(image));

  printf(
      "[ cuts     ] %d PUT runs, %d cut by SIGKILL: GET gave the old item %d times, the new "
      "one %d times, refused %d times (%d of them for the data CRC), wrong data %d times\n",
      runs, cuts, got_old, got_new, refused, refused_crc, wrong);
  EXPECT_EQ(cuts, cuts_wanted);
  EXPECT_EQ(wrong, 0);
}

TEST(ConcurrentRunsTest, EightProcessesShareOneDisk) {
  const int rounds = EnvCount("MORVEX_CONCURRENT_ROUNDS", 100 / kSizeDivisor);
  constexpr int kWorkers = 8;
  const unsigned seed = Seed();
  Installation inst;
  const std::string original = SharedImage();
  WriteFile(inst.Path("disk.img"), original);

  std::mutex mu;
  std::set<std::string> started;  // every value a PUT was started with
  struct Tally {
    int puts = 0, gets = 0, refused = 0, foreign_values = 0, failed_puts = 0;
    double longest_s = 0;
  };
  std::vector<Tally> tallies(kWorkers);
  std::vector<std::string> problems;

  auto worker = [&](int w) {
    std::mt19937 rng(seed + w);
    Tally& t = tallies[w];
    const std::string in = "in" + std::to_string(w) + ".bin";
    const std::string out = "out" + std::to_string(w) + ".bin";
    for (int r = 0; r < rounds; ++r) {
      // Values differ between workers and rounds by their first bytes.
      std::string data =
          std::to_string(w) + ":" + std::to_string(r) + ":" + RandomBytes(&rng, rng() % 3000);
      WriteFile(inst.Path(in), data);
      {
        std::lock_guard<std::mutex> lock(mu);
        started.insert(data);
      }
      double t0 = Now();
      RunResult put = inst.Run({"/a=p", "/t=" + in});
      double t1 = Now();
      unlink(inst.Path(out).c_str());
      RunResult get = inst.Run({"/a=g", "/t=" + out, "/b"});
      double t2 = Now();
      t.longest_s = std::max({t.longest_s, t1 - t0, t2 - t1});
      ++t.puts;
      ++t.gets;
      std::lock_guard<std::mutex> lock(mu);
      if (put.code != 0) {
        ++t.failed_puts;
        problems.push_back("PUT failed: " + put.output);
      }
      if (get.code == 0) {
        if (!started.count(ReadFile(inst.Path(out)))) {
          ++t.foreign_values;
          problems.push_back("GET returned a value no PUT wrote");
        }
      } else {
        ++t.refused;
        if (get.code != 255 ||
            !(Contains(get.output, "[50959]") || Contains(get.output, "[56270]"))) {
          problems.push_back("GET failed: " + get.output);
        }
      }
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWorkers; ++w) threads.emplace_back(worker, w);
  for (std::thread& th : threads) th.join();

  Tally all;
  for (const Tally& t : tallies) {
    all.puts += t.puts;
    all.gets += t.gets;
    all.refused += t.refused;
    all.foreign_values += t.foreign_values;
    all.failed_puts += t.failed_puts;
    all.longest_s = std::max(all.longest_s, t.longest_s);
  }
  for (size_t i = 0; i < problems.size() && i < 5; ++i) ADD_FAILURE() << problems[i];
  EXPECT_EQ(all.failed_puts, 0);
  EXPECT_EQ(all.foreign_values, 0);
  EXPECT_LT(all.longest_s, 30.0);

  // At the end the chain is valid: SHOW reports no chain error, and GET
  // returns one of the values.
  RunResult show = inst.Run({"/a=s"});
  EXPECT_EQ(show.code, 0) << show.output;
  EXPECT_FALSE(Contains(show.output, "[50959]")) << show.output;
  RunResult get = inst.Run({"/a=g", "/t=last.bin", "/b"});
  ASSERT_EQ(get.code, 0) << get.output;
  EXPECT_TRUE(started.count(ReadFile(inst.Path("last.bin"))));
  ExpectForeignKept(original, ReadFile(inst.Path("disk.img")));

  printf(
      "[ parallel ] %d processes x %d rounds: %d PUTs (%d failed), %d GETs (%d refused, %d "
      "with a value no PUT wrote); longest run %.2f s\n",
      kWorkers, rounds, all.puts, all.failed_puts, all.gets, all.refused, all.foreign_values,
      all.longest_s);
}

}  // namespace
}  // namespace testkit
