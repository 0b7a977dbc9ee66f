#include "platform/posix/server_env.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/ownership.h"

namespace platform::posix {

namespace {

// The directory at path, when it may hold the private directory: owned by
// root or the running user, and nobody else may put a name into it, or it
// is sticky, so that nobody else can take away or replace what the run
// makes in it. Its descriptor, or -1.
int OpenBase(const char* path) {
  if (path == nullptr || path[0] != '/') return -1;
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  const uid_t self = geteuid();
  bool ok = fstat(fd, &st) == 0 && (st.st_uid == self || st.st_uid == 0);
  if (ok && (st.st_mode & S_ISVTX) == 0) {
    Controllers who;
    AddControllers(st, ControlPart::kDirectory, path, self, &who);
    ok = who.control == Control::kNobodyElse;
  }
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

// A new directory of the running user's in base, mode 0700: its descriptor
// and *name, or -1.
int MakePrivateDirectory(int base, std::string* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int tries = 0; tries < 100; ++tries) {
    uint8_t random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
    std::string candidate = "morvex-";
    for (uint8_t r : random) candidate += kLetters[r % (sizeof kLetters - 1)];
    if (mkdirat(base, candidate.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    int fd = openat(base, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) == 0) {
      *name = candidate;
      return fd;
    }
    // Not the directory just made: someone else's, left alone.
    if (fd >= 0) close(fd);
    return -1;
  }
  return -1;
}

// The name of an entry in the directory at fd, reached through the
// descriptor (so never through a name that someone replaced).
std::string ThroughDescriptor(int fd, const char* entry) {
  return "/proc/self/fd/" + std::to_string(fd) + "/" + entry;
}

}  // namespace

bool ServerSockets(int* listening, int* client) {
  *listening = -1;
  *client = -1;
  int base = OpenBase(getenv("TMPDIR"));
  if (base < 0) base = OpenBase("/tmp");
  if (base < 0) return false;
  std::string name;
  int dir = MakePrivateDirectory(base, &name);
  if (dir < 0) {
    close(base);
    return false;
  }
  std::string path = ThroughDescriptor(dir, "nbd.sock");
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  bool ok = path.size() < sizeof address.sun_path;
  if (ok) std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* a = reinterpret_cast<const struct sockaddr*>(&address);
  *listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ok = ok && *listening >= 0 && *client >= 0;
  bool bound = ok && bind(*listening, a, sizeof address) == 0;
  ok = bound && listen(*listening, 1) == 0 && connect(*client, a, sizeof address) == 0;
  // Only what this run made goes: the socket it bound, in its own
  // directory, and that directory while its name still holds it.
  if (bound) unlinkat(dir, "nbd.sock", 0);
  struct stat made, named;
  if (fstat(dir, &made) == 0 && fstatat(base, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
    unlinkat(base, name.c_str(), AT_REMOVEDIR);
  }
  close(dir);
  close(base);
  if (!ok) {
    if (*listening >= 0) close(*listening);
    if (*client >= 0) close(*client);
    *listening = -1;
    *client = -1;
  }
  return ok;
}

int OpenServerProgram(const char* name) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  const uid_t self = geteuid();
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    // A relative entry names whatever the working directory holds.
    if (dir.empty() || dir[0] != '/') continue;
    // Most entries hold no such program: a look by name passes them over.
    std::string candidate = dir + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) != 0) continue;
    Controllers who;
    int fd = OpenControlled(AT_FDCWD, candidate, O_RDONLY, &st, &who);
    if (fd < 0) continue;
    if (who.control == Control::kNobodyElse && S_ISREG(st.st_mode) &&
        (st.st_uid == self || st.st_uid == 0) && (st.st_mode & 0111) != 0) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    close(fd);
  }
  errno = ENOENT;
  return -1;
}

void ExecServer(int fd, const std::vector<const char*>& argv) {
  char pid[40];
  std::snprintf(pid, sizeof pid, "LISTEN_PID=%d", static_cast<int>(getpid()));
  const char* const env[] = {"PATH=/usr/bin:/bin", "LC_ALL=C", "LISTEN_FDS=1", pid, nullptr};
  // A script is read by its interpreter through the descriptor, which has
  // to stay open for it; a program needs it no more once it runs.
  char magic[2] = {};
  if (pread(fd, magic, sizeof magic, 0) == 2 && magic[0] == '#' && magic[1] == '!') {
    fcntl(fd, F_SETFD, 0);
  }
  std::vector<const char*> args = argv;
  if (args.empty() || args.back() != nullptr) args.push_back(nullptr);
  fexecve(fd, const_cast<char* const*>(args.data()), const_cast<char* const*>(env));
}

}  // namespace platform::posix
