#include "platform/posix/as_user.h"

#include <errno.h>
#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/posix/ownership.h"

namespace platform::posix {

namespace {

// The group of nobody's: what a uid without a passwd entry runs with.
gid_t OverflowGroup() {
  gid_t gid = 65534;
  if (FILE* f = std::fopen("/proc/sys/kernel/overflowgid", "re")) {
    unsigned value = 0;
    if (std::fscanf(f, "%u", &value) == 1) gid = static_cast<gid_t>(value);
    std::fclose(f);
  }
  return gid;
}

// Closes every descriptor but keep_a and keep_b (either may be negative).
void CloseAllBut(int keep_a, int keep_b) {
  int low = keep_a < keep_b ? keep_a : keep_b;
  int high = keep_a < keep_b ? keep_b : keep_a;
  // Below, between and above the two kept ones; the standard streams stay.
  auto range = [](int from, int to) {
    if (from > to) return;
    if (close_range(static_cast<unsigned>(from), static_cast<unsigned>(to), 0) != 0) {
      for (int fd = from; fd <= to && fd < 65536; ++fd) close(fd);
    }
  };
  if (low < 3) low = high;  // only one of them lies above the streams
  if (low >= 3) range(3, low - 1);
  if (high > low) range(low + 1, high - 1);
  if (high >= 3) range(high + 1, ~0U >> 1);
}

// Sends fd (or, when it is negative, the errno -fd) over the socket.
void SendResult(int socket, int fd) {
  int error = fd < 0 ? -fd : 0;
  struct iovec data = {&error, sizeof error};
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  }
  while (sendmsg(socket, &message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

// The descriptor or -errno that the child sent; -EIO when it sent nothing.
int ReceiveResult(int socket) {
  int error = 0;
  struct iovec data = {&error, sizeof error};
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof error)) return -EIO;
  int fd = -1;
  for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS &&
        c->cmsg_len == CMSG_LEN(sizeof(int))) {
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    }
  }
  if (fd >= 0) return fd;
  return error != 0 ? -error : -EIO;
}

}  // namespace

Identity IdentityOf(uid_t uid) {
  Identity who;
  who.uid = uid;
  if (!AccountOf(uid, &who.gid, &who.groups)) {
    who.gid = OverflowGroup();
    who.groups = {who.gid};
  }
  return who;
}

bool BecomeUser(const Identity& who) {
  if (setgroups(who.groups.size(), who.groups.data()) != 0) return false;
  if (setresgid(who.gid, who.gid, who.gid) != 0) return false;
  if (setresuid(who.uid, who.uid, who.uid) != 0) return false;
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return false;
  if (ruid != who.uid || euid != who.uid || suid != who.uid || rgid != who.gid || egid != who.gid ||
      sgid != who.gid) {
    errno = EPERM;
    return false;
  }
  // Root's rights must be gone for good.
  if (who.uid != 0 && (setuid(0) == 0 || seteuid(0) == 0)) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool IsOwnIdentity(const Identity& who) { return who.uid == geteuid(); }

int OpenAs(const Identity& who, int dirfd, const char* name, int flags, mode_t mode) {
  flags |= O_CLOEXEC;
  if (IsOwnIdentity(who)) {
    int fd = openat(dirfd, name, flags, mode);
    return fd >= 0 ? fd : -errno;
  }
  if (geteuid() != 0) return -EPERM;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return -errno;
  pid_t pid = fork();
  if (pid < 0) {
    int error = errno;
    close(pair[0]);
    close(pair[1]);
    return -error;
  }
  if (pid == 0) {
    // Nothing of this run's stays open in a process that another user
    // owns, and she may not look into it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    prctl(PR_SET_DUMPABLE, 0);
    CloseAllBut(pair[1], dirfd);
    int fd = BecomeUser(who) ? openat(dirfd, name, flags, mode) : -1;
    SendResult(pair[1], fd >= 0 ? fd : -errno);
    _exit(0);
  }
  close(pair[1]);
  int result = ReceiveResult(pair[0]);
  close(pair[0]);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace platform::posix
