#include "platform/posix/image_server.h"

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
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/posix/image_chain.h"
#include "platform/posix/image_formats.h"
#include "platform/posix/image_locks.h"
#include "platform/posix/image_server_files.h"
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
  std::vector<std::string> read_through;  // the files besides the image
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

// The child: becomes qemu-nbd on the listening socket (descriptor 3).
// Reports a failed exec through report (its errno), then ends.
[[noreturn]] void BecomeServer(pid_t parent, int listening, int report, const std::string& options,
                               bool read_only) {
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
  // The whole chain is named, so that qemu never probes a format nor
  // follows a name of its own.
  std::vector<const char*> argv = {"qemu-nbd", "--cache=writethrough", "--shared=1"};
  if (read_only) argv.push_back("--read-only");
  argv.push_back("--");
  argv.push_back(options.c_str());
  argv.push_back(nullptr);
  execvp(argv[0], const_cast<char* const*>(argv.data()));
  int error = errno;
  ssize_t ignored = write(4, &error, sizeof error);
  static_cast<void>(ignored);
  _exit(127);
}

// Starts qemu-nbd for the chain and connects to it: 0 with *out set, or the
// status and note.
uint8_t Serve(const Chain& chain, bool read_only, ServedImage** out, uint8_t* note) {
  int listening = -1;
  int client = -1;
  int report[2];
  if (!Sockets(&listening, &client)) return kStatusUndefined;
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(listening);
    close(client);
    return kStatusUndefined;
  }
  std::string options = ServerSource(chain);
  ServerGiven given;
  given.client = client;
  given.has_error_stream = IdentityOf(2, &given.error_stream);
  if (!IdentityOf(listening, &given.listening) || !IdentityOf("/dev/null", &given.null_device)) {
    close(listening);
    close(client);
    close(report[0]);
    close(report[1]);
    return kStatusUndefined;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) BecomeServer(parent, listening, report[1], options, read_only);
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
  bool handshake = served->connection->Handshake();
  // The server has opened the chain before it answers: a name that was
  // swapped for another file meanwhile, or anything else it opened, shows
  // here, before any transfer.
  bool only_chain = handshake && HoldsOnlyTheList(pid, chain, given);
  if (!only_chain) {
    // The server refused the image (and said why on standard error), does
    // not speak the protocol, or opened something not on the list.
    served->connection.reset();
    kill(pid, SIGKILL);
    EndServer(pid);
    *note = handshake ? kBiosNoteReadsThroughForeign : kBiosNoteServerFailed;
    return kStatusNotReady;
  }
  served->read_through = chain.read_through;
  *out = served.get();
  Served().push_back(std::move(served));
  return 0;
}

}  // namespace

uint8_t ClaimImage(int fd, const uint8_t* head, size_t head_size, const char* format,
                   const std::string& path, bool* writable, ServedImage** served, uint64_t* bytes,
                   uint8_t* note) {
  *served = nullptr;
  *note = kBiosNoteNone;
  if (LockedByAnotherProgram(fd)) {
    *note = kBiosNoteInUse;
    return kStatusTimeOut;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) return kStatusUndefined;
  bool file = S_ISREG(st.st_mode);
  // A device is raw; the footer of a fixed VHD is looked for only where
  // the owner says VHD.
  bool footer = file && std::strcmp(format, "vpc") == 0 &&
                EndsInFixedVhdFooter(fd, static_cast<uint64_t>(st.st_size));
  FormatChoice choice = ChooseFormat(format, head, head_size, footer);
  if (!choice.agrees || (!file && choice.serve != nullptr)) {
    *note = kBiosNoteFormatDiffers;
    return kStatusNotReady;
  }
  if (choice.serve == nullptr) {
    if (!HoldAgainstEmulators(fd)) {
      ReleaseHold(fd);
      *note = kBiosNoteInUse;
      return kStatusTimeOut;
    }
    if (footer) *bytes -= 512;  // the footer is no sector of the disk
    return 0;
  }
  Chain chain;
  chain.layers.push_back(Layer{choice.serve, path});
  chain.files.emplace_back(st.st_dev, st.st_ino);
  *note = FollowChain(fd, static_cast<uint64_t>(st.st_size), &chain);
  if (*note != kBiosNoteNone) return kStatusNotReady;
  ServedImage* image = nullptr;
  uint8_t status = Serve(chain, !*writable, &image, note);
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

const std::string* ReadThrough(const ServedImage* image, size_t index) {
  return index < image->read_through.size() ? &image->read_through[index] : nullptr;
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
