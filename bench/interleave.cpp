// Times the commands of one row of make bench interleaved: in every round
// each command runs once, right after its own preparation (untimed), the
// rounds alternating between the order given and the reverse, so that a
// machine that speeds up or slows down during the row favours no command.
//
//   interleave RUNS WARMUP CSV NAME [-p PREPARE] COMMAND [[-p PREPARE] COMMAND]...
//
// A command or preparation is one string, split into words as a shell would
// (quotes, no expansion of commands); it runs without a shell, its input and
// output /dev/null. Appends "NAME,median1,median2,..." (milliseconds) to CSV.
// The commands' exit codes are not checked (GET to the exit code ends with
// the byte); a preparation that fails ends the run with exit code 1.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <wordexp.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
  std::string prepare;
  std::string run;
  std::vector<double> ms;
};

double NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs text as a command; its exit code, or -1 when it cannot be started.
int Run(const std::string& text) {
  wordexp_t words;
  if (wordexp(text.c_str(), &words, WRDE_NOCMD | WRDE_UNDEF) != 0 || words.we_wordc == 0) {
    fprintf(stderr, "interleave: cannot split '%s'\n", text.c_str());
    exit(1);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int status = -1;
  if (posix_spawnp(&pid, words.we_wordv[0], &actions, nullptr, words.we_wordv, environ) == 0 &&
      waitpid(pid, &status, 0) == pid) {
    status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  wordfree(&words);
  return status;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    fprintf(stderr, "usage: interleave RUNS WARMUP CSV NAME [-p PREPARE] COMMAND...\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  const int warmup = atoi(argv[2]);
  const char* csv = argv[3];
  const char* name = argv[4];
  std::vector<Command> commands;
  std::string prepare;
  for (int i = 5; i < argc; ++i) {
    if (strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
      prepare = argv[++i];
    } else {
      commands.push_back({prepare, argv[i], {}});
      prepare.clear();
    }
  }
  const size_t n = commands.size();
  for (int round = 0; round < warmup + runs; ++round) {
    for (size_t k = 0; k < n; ++k) {
      Command& c = commands[round % 2 == 0 ? k : n - 1 - k];
      if (!c.prepare.empty() && Run(c.prepare) != 0) {
        fprintf(stderr, "interleave: '%s' failed\n", c.prepare.c_str());
        return 1;
      }
      double start = NowMs();
      Run(c.run);
      double took = NowMs() - start;
      if (round >= warmup) c.ms.push_back(took);
    }
  }
  FILE* out = fopen(csv, "a");
  if (out == nullptr) {
    perror(csv);
    return 1;
  }
  fprintf(out, "%s", name);
  for (const Command& c : commands) fprintf(out, ",%.4f", Median(c.ms));
  fprintf(out, "\n");
  return fclose(out) == 0 ? 0 : 1;
}
