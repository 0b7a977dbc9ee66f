// The process on a POSIX host: the command tail is argv[1..] joined with
// single blanks; the end flushes the console and exits with the 8-bit code.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/posix/dos_files_host.h"
#include "platform/posix/posix_host.h"

namespace platform {

namespace {
int g_argc = 0;
char** g_argv = nullptr;
}  // namespace

namespace posix {
void PrepareProcess() {
  // A closed standard stream would take the number of the first file or
  // image opened: console output would land on the disk, keys come from it.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd < 0) _exit(255);  // nothing safe can be opened
    if (null_fd != fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
  // A closed pipe or a file-size limit is a failed write, never a silent death.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  IgnoreForeignLoadPaths();
  PrepareHostMemory();
}

void SetArguments(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}
const char* ProgramArgument0() { return (g_argc > 0 && g_argv) ? g_argv[0] : ""; }
}  // namespace posix

uint16_t ProcessCommandTail(uint8_t* tail, uint8_t* count, uint8_t max) {
  std::string joined;
  for (int i = 1; i < g_argc; ++i) {
    if (i > 1) joined += ' ';
    joined += g_argv[i];
  }
  size_t n = joined.size() < max ? joined.size() : max;
  for (size_t i = 0; i < n; ++i) tail[i] = static_cast<uint8_t>(joined[i]);
  *count = static_cast<uint8_t>(n);
  return joined.size() > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(joined.size());
}

bool ProcessActForCaller() {
  const uid_t caller = posix::CallerUser();
  return caller == posix::kNoUser || posix::ActAs(caller);
}

void ProcessExit(uint8_t code) {
  ConFlush();
  // What the run started (a server, its private directory) is ended with
  // the run's own rights.
  posix::ActAsSelf();
  std::exit(code);
}

}  // namespace platform
