#include "platform/posix/image_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/bios_disk.h"
#include "platform/posix/as_user.h"
#include "platform/posix/disk_host.h"
#include "platform/posix/image_chain.h"
#include "platform/posix/image_formats.h"
#include "platform/posix/image_locks.h"
#include "platform/posix/image_server_files.h"
#include "platform/posix/nbd_client.h"
#include "platform/posix/server_env.h"

namespace platform::posix {

namespace {

// How long a request to the server may take before the run gives up.
constexpr int kServerTimeoutSeconds = 30;
// How long the end of the run waits for a server to let go of the image.
constexpr int kServerEndMs = 5000;

// Waits up to milliseconds for the child pid to end and reaps it; true
// when it ended (or is no child). Blocks on a descriptor of the process,
// so that the end is seen at once; a kernel without them is asked every
// millisecond.
bool WaitForExit(pid_t pid, int milliseconds) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    struct pollfd ended = {fd, POLLIN, 0};
    int r;
    do {
      r = poll(&ended, 1, milliseconds);
    } while (r < 0 && errno == EINTR);
    close(fd);
    if (r == 0) return false;
  }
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
  int errors = -1;  // the server's standard error, when it runs as another user
};

namespace {

// Never destroyed: the end of the process closes the images through it,
// whatever the order in which the other statics go.
std::vector<std::unique_ptr<ServedImage>>& Served() {
  static auto* served = new std::vector<std::unique_ptr<ServedImage>>;
  return *served;
}

// The child: becomes qemu-nbd on the listening socket (descriptor 3), run
// from the descriptor program, with the rights of as (nullptr: this run's).
// Standard error is errors when it is not negative. Reports a failure to
// become the server through report (its errno), then ends.
[[noreturn]] void BecomeServer(pid_t parent, int listening, int report, int program, int errors,
                               const Identity* as, const std::string& options, bool read_only) {
  // Out of the way first, so that the moves below never overwrite them.
  int listen_high = fcntl(listening, F_DUPFD_CLOEXEC, 10);
  int report_high = fcntl(report, F_DUPFD_CLOEXEC, 10);
  int program_high = fcntl(program, F_DUPFD_CLOEXEC, 10);
  int errors_high = errors < 0 ? 2 : fcntl(errors, F_DUPFD_CLOEXEC, 10);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int null_high = null < 0 ? -1 : fcntl(null, F_DUPFD_CLOEXEC, 10);
  if (listen_high < 0 || report_high < 0 || program_high < 0 || errors_high < 0 || null_high < 0 ||
      dup2(listen_high, 3) != 3 || dup3(report_high, 4, O_CLOEXEC) != 4 ||
      dup3(program_high, 5, O_CLOEXEC) != 5 || dup2(null_high, 0) != 0 || dup2(null_high, 1) != 1 ||
      (errors >= 0 && dup2(errors_high, 2) != 2)) {
    _exit(127);
  }
  // Standard error stays (or is the pipe that the run copies from): qemu-nbd
  // says there why it cannot serve an image.
  if (close_range(6, ~0U, 0) != 0) {
    for (int fd = 6; fd < 65536; ++fd) close(fd);
  }
  auto fail = [](int error) {
    ssize_t ignored = write(4, &error, sizeof error);
    static_cast<void>(ignored);
    _exit(127);
  };
  // The image's user: what she cannot open, the server cannot either. A run
  // that acts as her for the moment (its effective user only) takes back
  // its real one first, so that it may give them all up for hers.
  if (as != nullptr && geteuid() != 0 && getuid() == 0 && seteuid(0) != 0) fail(errno);
  if (as != nullptr && !BecomeUser(*as)) fail(errno);
  // When Morvex dies, so does the server: by SIGKILL, since qemu-nbd loses
  // a SIGTERM that comes while it starts, and would then wait for ever on
  // a socket nobody can reach, holding the image's lock. What it had not
  // put on stable storage then is lost as after a power failure: every
  // write before the run's last commit is there already. Set after the
  // change of user, which clears it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // Morvex died before the line above
  if (chdir("/") != 0) fail(errno);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGXFSZ, SIG_DFL);
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  // The whole chain is named, so that qemu never probes a format nor
  // follows a name of its own. Writes reach the system's cache, and stable
  // storage at the run's commit (NBD FLUSH), as on a raw image; qemu keeps
  // the order its own metadata needs across a power failure.
  std::vector<const char*> argv = {"qemu-nbd", "--cache=writeback", "--shared=1"};
  if (read_only) argv.push_back("--read-only");
  argv.push_back("--");
  argv.push_back(options.c_str());
  ExecServer(5, argv);
  fail(errno);
  _exit(127);
}

// Copies what a server that runs as another user wrote to its standard
// error (the pipe at fd) to this run's, every byte that could steer a
// terminal shown as "?".
void CopyServerErrors(int fd) {
  if (fd < 0) return;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(buffer[i]);
      if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) buffer[i] = '?';
    }
    ssize_t ignored = write(2, buffer, static_cast<size_t>(n));
    static_cast<void>(ignored);
  }
}

// Starts qemu-nbd for the chain and connects to it: 0 with *out set, or the
// status and note. The chain's identity (if any) is the server's.
uint8_t Serve(const Chain& chain, bool read_only, ServedImage** out, uint8_t* note) {
  int program = OpenServerProgram("qemu-nbd");
  if (program < 0) {
    *note = kBiosNoteNoServer;
    return kStatusNotReady;
  }
  // A run of root's that acts as another user for the moment starts the
  // server as her wholly, real user too, so that it cannot become root.
  Identity acting;
  const Identity* as = chain.as;
  if (as == nullptr && getuid() == 0 && geteuid() != 0) {
    acting = IdentityOf(geteuid());
    as = &acting;
  }
  // A server of another user's writes its errors through a pipe, never to
  // this run's terminal or file.
  int errors[2] = {-1, -1};
  if (as != nullptr && pipe2(errors, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(program);
    return kStatusUndefined;
  }
  auto close_errors = [&errors] {
    for (int& fd : errors) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  };
  int listening = -1;
  int client = -1;
  int report[2];
  if (!ServerSockets(&listening, &client) || pipe2(report, O_CLOEXEC) != 0) {
    if (listening >= 0) close(listening);
    if (client >= 0) close(client);
    close(program);
    close_errors();
    return kStatusUndefined;
  }
  // The server holds its own program open when that is a script.
  Chain served_chain = chain;
  struct stat program_st;
  if (fstat(program, &program_st) == 0) {
    served_chain.files.emplace_back(program_st.st_dev, program_st.st_ino);
  }
  std::string options = ServerSource(chain);
  ServerGiven given;
  given.client = client;
  given.has_error_stream = IdentityOf(errors[1] >= 0 ? errors[1] : 2, &given.error_stream);
  if (!IdentityOf(listening, &given.listening) || !IdentityOf("/dev/null", &given.null_device)) {
    close(listening);
    close(client);
    close(report[0]);
    close(report[1]);
    close(program);
    close_errors();
    return kStatusUndefined;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    BecomeServer(parent, listening, report[1], program, errors[1], as, options, read_only);
  }
  close(listening);
  close(program);
  close(report[1]);
  if (errors[1] >= 0) close(errors[1]);
  errors[1] = -1;
  int exec_error = 0;
  ssize_t got = pid < 0 ? 0 : read(report[0], &exec_error, sizeof exec_error);
  close(report[0]);
  if (pid < 0 || got == sizeof exec_error) {
    close(client);
    if (pid > 0) EndServer(pid);
    CopyServerErrors(errors[0]);
    close_errors();
    *note = kBiosNoteServerFailed;
    return kStatusNotReady;
  }

  struct timeval timeout = {kServerTimeoutSeconds, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  auto served = std::make_unique<ServedImage>();
  served->owner = parent;
  served->server = pid;
  served->errors = errors[0];
  served->connection = std::make_unique<NbdConnection>(client);
  bool handshake = served->connection->Handshake();
  // The server has opened the chain before it answers: a name that was
  // swapped for another file meanwhile, or anything else it opened, shows
  // here, before any transfer.
  bool only_chain = handshake && HoldsOnlyTheList(pid, served_chain, given);
  if (!only_chain) {
    // The server refused the image (and said why on standard error), does
    // not speak the protocol, or opened something not on the list.
    served->connection.reset();
    kill(pid, SIGKILL);
    EndServer(pid);
    CopyServerErrors(served->errors);
    close_errors();
    *note = handshake ? kBiosNoteReadsThroughForeign : kBiosNoteServerFailed;
    return kStatusNotReady;
  }
  CopyServerErrors(served->errors);
  served->read_through = chain.read_through;
  *out = served.get();
  Served().push_back(std::move(served));
  return 0;
}

}  // namespace

uint8_t ClaimImage(int fd, const uint8_t* head, size_t head_size, const char* format,
                   const std::string& path, const ImageRights& rights, bool* writable,
                   ServedImage** served, uint64_t* bytes, uint8_t* note) {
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
  if (rights.many_others) {
    *note = kBiosNoteOthersControl;
    return kStatusNotReady;
  }
  Chain chain;
  chain.as = rights.as;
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
    CopyServerErrors(image->errors);
    if (image->errors >= 0) close(image->errors);
  }
  Served().clear();
}

}  // namespace platform::posix
