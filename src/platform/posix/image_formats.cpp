#include "platform/posix/image_formats.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/posix/nbd_client.h"

namespace platform::posix {

namespace {

constexpr uint8_t kStatusTimeOut = 0x80;
constexpr uint8_t kStatusNotReady = 0xAA;
constexpr uint8_t kStatusUndefined = 0xBB;

// How long a request to the server may take before the run gives up.
constexpr int kServerTimeoutSeconds = 30;
// How long the end of the run waits for a server to let go of the image.
constexpr int kServerEndMs = 5000;

uint32_t Be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

bool StartsWith(const uint8_t* head, size_t n, const char* magic) {
  size_t length = std::strlen(magic);
  return n >= length && std::memcmp(head, magic, length) == 0;
}

}  // namespace

const char* EmulatorFormat(const uint8_t* head, size_t n) {
  if (StartsWith(head, n, "QFI\xfb") && n >= 8) return Be32(head + 4) == 1 ? "qcow" : "qcow2";
  if (n >= 0x44 && Le32(head + 0x40) == 0xbeda107f) return "vdi";
  if (StartsWith(head, n, "KDMV") || StartsWith(head, n, "COWD") ||
      StartsWith(head, n, "# Disk DescriptorFile")) {
    return "vmdk";
  }
  // A fixed VHD keeps its footer at the end only; a dynamic one has a copy
  // of it in front.
  if (StartsWith(head, n, "conectix")) return "vpc";
  if (StartsWith(head, n, "vhdxfile")) return "vhdx";
  return nullptr;
}

// --- Locks of other programs ---------------------------------------------------

bool LockedByAnotherProgram(int fd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;  // the whole file
  // Locks of this open file never conflict with it; every other one does.
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
  return probe.l_type != F_UNLCK;
}

namespace {

// A shared lock over the whole image for the rest of the run. QEMU tests
// the lock bytes of its permissions before it uses an image and so refuses
// to start on it. Taken first and tested after, so that of two programs
// that start together at least one sees the other.
bool HoldAgainstEmulators(int fd) {
  struct flock hold = {};
  hold.l_type = F_RDLCK;
  hold.l_whence = SEEK_SET;
  hold.l_start = 0;
  hold.l_len = 0;
  if (fcntl(fd, F_OFD_SETLK, &hold) != 0 && (errno == EAGAIN || errno == EACCES)) return false;
  return !LockedByAnotherProgram(fd);
}

void ReleaseHold(int fd) {
  struct flock release = {};
  release.l_type = F_UNLCK;
  release.l_whence = SEEK_SET;
  fcntl(fd, F_OFD_SETLK, &release);
}

// --- The server ------------------------------------------------------------------

bool WaitForExit(pid_t pid, int milliseconds) {
  for (int waited = 0;; ++waited) {
    pid_t r = waitpid(pid, nullptr, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    if (waited >= milliseconds) return false;
    usleep(1000);
  }
}

void EndServer(pid_t pid) {
  if (pid <= 0) return;
  if (!WaitForExit(pid, kServerEndMs)) {
    kill(pid, SIGKILL);
    WaitForExit(pid, kServerEndMs);
  }
}

}  // namespace

struct ServedImage {
  pid_t owner = -1;  // the process that started the server
  pid_t server = -1;
  std::unique_ptr<NbdConnection> connection;
};

namespace {

// Never destroyed: the end of the process closes the images through it,
// whatever the order in which the other statics go.
std::vector<std::unique_ptr<ServedImage>>& Served() {
  static auto* served = new std::vector<std::unique_ptr<ServedImage>>;
  return *served;
}

// A directory of our own (mode 0700) for the socket: under TMPDIR when that
// leaves room in a socket address, else under /tmp.
bool PrivateDirectory(std::string* dir) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && base[0] == '/' ? base : "/tmp");
  if (tmpl.size() > 64) tmpl = "/tmp";
  tmpl += "/morvex-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) return false;
  *dir = tmpl;
  return true;
}

// A listening socket in a private directory and a connection to it, made
// before the server exists: the server takes over the listening socket
// (socket activation) and accepts the connection that waits there. The
// socket's name is gone again before the server starts.
bool Sockets(int* listening, int* client) {
  std::string dir;
  if (!PrivateDirectory(&dir)) return false;
  std::string path = dir + "/nbd.sock";
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const auto* a = reinterpret_cast<const struct sockaddr*>(&address);
  *listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool ok = *listening >= 0 && *client >= 0 && bind(*listening, a, sizeof address) == 0 &&
            listen(*listening, 1) == 0 && connect(*client, a, sizeof address) == 0;
  unlink(path.c_str());
  rmdir(dir.c_str());
  if (!ok) {
    if (*listening >= 0) close(*listening);
    if (*client >= 0) close(*client);
  }
  return ok;
}

// qemu-nbd takes a name with a colon before any slash as a protocol
// ("nbd:", "json:"); a name that starts with "/" or "./" is always a file.
std::string FileName(const std::string& path) {
  return path.empty() || path[0] == '/' ? path : "./" + path;
}

// The child: becomes qemu-nbd on the listening socket (descriptor 3).
// Reports a failed exec through report (its errno), then ends.
[[noreturn]] void BecomeServer(pid_t parent, int listening, int report, const char* format,
                               const std::string& file, bool read_only) {
  // When Morvex dies, so does the server: by SIGKILL, since qemu-nbd loses
  // a SIGTERM that comes while it starts, and would then wait for ever on
  // a socket nobody can reach, holding the image's lock. Every write it has
  // acknowledged is on stable storage already (it writes through).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // Morvex died before the line above
  // Out of the way first, so that the moves below never overwrite them.
  int listen_high = fcntl(listening, F_DUPFD_CLOEXEC, 10);
  int report_high = fcntl(report, F_DUPFD_CLOEXEC, 10);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int null_high = null < 0 ? -1 : fcntl(null, F_DUPFD_CLOEXEC, 10);
  if (listen_high < 0 || report_high < 0 || null_high < 0 || dup2(listen_high, 3) != 3 ||
      dup3(report_high, 4, O_CLOEXEC) != 4 || dup2(null_high, 0) != 0 || dup2(null_high, 1) != 1) {
    _exit(127);
  }
  // Standard error stays: qemu-nbd says there why it cannot serve an image.
  if (close_range(5, ~0U, 0) != 0) {
    for (int fd = 5; fd < 65536; ++fd) close(fd);
  }
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  char pid[24];
  snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
  setenv("LISTEN_PID", pid, 1);
  setenv("LISTEN_FDS", "1", 1);
  unsetenv("LISTEN_FDNAMES");
  std::string format_option = std::string("--format=") + format;
  std::vector<const char*> argv = {"qemu-nbd", format_option.c_str(), "--cache=writethrough",
                                   "--shared=1"};
  if (read_only) argv.push_back("--read-only");
  argv.push_back("--");
  argv.push_back(file.c_str());
  argv.push_back(nullptr);
  execvp(argv[0], const_cast<char* const*>(argv.data()));
  int error = errno;
  ssize_t ignored = write(4, &error, sizeof error);
  static_cast<void>(ignored);
  _exit(127);
}

// Starts qemu-nbd for the image and connects to it: 0 with *out set, or the
// status and note.
uint8_t Serve(const char* format, const std::string& path, bool read_only, ServedImage** out,
              uint8_t* note) {
  int listening = -1;
  int client = -1;
  int report[2];
  if (!Sockets(&listening, &client)) return kStatusUndefined;
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(listening);
    close(client);
    return kStatusUndefined;
  }
  std::string file = FileName(path);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) BecomeServer(parent, listening, report[1], format, file, read_only);
  close(listening);
  close(report[1]);
  int exec_error = 0;
  ssize_t got = pid < 0 ? 0 : read(report[0], &exec_error, sizeof exec_error);
  close(report[0]);
  if (pid < 0 || got == sizeof exec_error) {
    close(client);
    if (pid > 0) EndServer(pid);
    *note = pid > 0 && exec_error == ENOENT ? kBiosNoteNoServer : kBiosNoteServerFailed;
    return kStatusNotReady;
  }

  struct timeval timeout = {kServerTimeoutSeconds, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  auto served = std::make_unique<ServedImage>();
  served->owner = parent;
  served->server = pid;
  served->connection = std::make_unique<NbdConnection>(client);
  if (!served->connection->Handshake()) {
    // The server refused the image (and said why on standard error) or
    // does not speak the protocol.
    served->connection.reset();
    kill(pid, SIGKILL);
    EndServer(pid);
    *note = kBiosNoteServerFailed;
    return kStatusNotReady;
  }
  *out = served.get();
  Served().push_back(std::move(served));
  return 0;
}

}  // namespace

uint8_t ClaimImage(int fd, const uint8_t* head, size_t head_size, const std::string& path,
                   bool* writable, ServedImage** served, uint64_t* bytes, uint8_t* note) {
  *served = nullptr;
  *note = kBiosNoteNone;
  if (LockedByAnotherProgram(fd)) {
    *note = kBiosNoteInUse;
    return kStatusTimeOut;
  }
  const char* format = head_size == 0 ? nullptr : EmulatorFormat(head, head_size);
  if (format == nullptr) {
    if (HoldAgainstEmulators(fd)) return 0;
    ReleaseHold(fd);
    *note = kBiosNoteInUse;
    return kStatusTimeOut;
  }
  ServedImage* image = nullptr;
  uint8_t status = Serve(format, path, !*writable, &image, note);
  if (status != 0) {
    // qemu-nbd refuses an image that an emulator started on meanwhile.
    if (LockedByAnotherProgram(fd)) {
      *note = kBiosNoteInUse;
      return kStatusTimeOut;
    }
    return status;
  }
  if (image->connection->read_only()) *writable = false;
  *served = image;
  *bytes = image->connection->size();
  return 0;
}

bool ServedTransfer(ServedImage* image, bool write, uint64_t offset, uint8_t* buffer, size_t size,
                    uint8_t* status) {
  NbdConnection& c = *image->connection;
  uint8_t st = write ? c.Write(offset, buffer, static_cast<uint32_t>(size))
                     : c.Read(offset, buffer, static_cast<uint32_t>(size));
  if (st != 0) *status = st;
  return st == 0;
}

bool ServedCommit(ServedImage* image, uint8_t* status) {
  uint8_t st = image->connection->Flush();
  if (st != 0) *status = st;
  return st == 0;
}

void CloseServedImages() {
  for (auto& image : Served()) {
    // A forked copy of this process (a test's child) leaves them alone.
    if (image->owner != getpid()) continue;
    image->connection->Disconnect();
    EndServer(image->server);
  }
  Served().clear();
}

}  // namespace platform::posix
