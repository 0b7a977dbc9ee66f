/*
 * Goes through the descriptors in the server's /proc entry and compares what each refers to with a
 * list of expected files, by device and inode number instead of by path. The caller fills in the
 * identities of the streams and the listening socket with IdentityOf before the server starts, and
 * calls HoldsOnlyTheList after the handshake, when the chain is open. The server's end of the
 * connection is not among those identities, so PeerOf asks the kernel for its inode.
 */
#include "platform/posix/image_server_files.h"

#include <dirent.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace platform::posix {

namespace {

// The inode of the socket at the other end of the Unix socket with inode
// ino (the kernel's socket diagnostics), or 0 when it cannot be told.
ino_t PeerOf(ino_t ino) {
  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return 0;
  struct {
    struct nlmsghdr header;
    struct unix_diag_req request;
  } ask = {};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST;
  ask.request.sdiag_family = AF_UNIX;
  // Sockets in all states match, and a cookie of all ones makes the kernel look the socket up by
  // inode alone, since its cookie is not known here.
  ask.request.udiag_states = ~0u;
  ask.request.udiag_ino = static_cast<uint32_t>(ino);
  ask.request.udiag_show = UDIAG_SHOW_PEER;
  ask.request.udiag_cookie[0] = ~0u;
  ask.request.udiag_cookie[1] = ~0u;
  ino_t peer = 0;
  alignas(struct nlmsghdr) char answer[1024];
  ssize_t got = -1;
  if (send(nl, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask)) {
    got = recv(nl, answer, sizeof answer, 0);
  }
  const auto* header = reinterpret_cast<const struct nlmsghdr*>(answer);
  // A refusal comes as an NLMSG_ERROR message: it fails the type test and leaves peer at 0.
  if (got > 0 && NLMSG_OK(header, static_cast<size_t>(got)) &&
      header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
    const auto* message = static_cast<const struct unix_diag_msg*>(NLMSG_DATA(header));
    const char* at = reinterpret_cast<const char*>(message + 1);
    const char* end = reinterpret_cast<const char*>(header) + header->nlmsg_len;
    // Attributes are padded to 4 bytes: one of length 6 moves at by 8. That step may pass end, so
    // the comparison is signed and a negative rest ends the loop.
    while (end - at >= static_cast<ptrdiff_t>(sizeof(struct nlattr))) {
      const auto* attribute = reinterpret_cast<const struct nlattr*>(at);
      // A length of 0 would keep at in place for ever, and one beyond end would read outside the
      // message.
      if (attribute->nla_len < sizeof(struct nlattr) || attribute->nla_len > end - at) break;
      if (attribute->nla_type == UNIX_DIAG_PEER &&
          attribute->nla_len >= NLA_HDRLEN + sizeof(uint32_t)) {
        uint32_t value;
        std::memcpy(&value, at + NLA_HDRLEN, sizeof value);
        peer = value;
      }
      at += NLA_ALIGN(attribute->nla_len);
    }
  }
  close(nl);
  return peer;
}

// Inode numbers repeat from one file system to another, so the device has to match too.
bool Same(const struct stat& st, const std::pair<dev_t, ino_t>& id) {
  return st.st_dev == id.first && st.st_ino == id.second;
}

}  // namespace

bool IdentityOf(int fd, std::pair<dev_t, ino_t>* id) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

bool IdentityOf(const char* path, std::pair<dev_t, ino_t>* id) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  *id = {st.st_dev, st.st_ino};
  return true;
}

bool HoldsOnlyTheList(pid_t server, const Chain& chain, const ServerGiven& given) {
  std::pair<dev_t, ino_t> client;
  if (!IdentityOf(given.client, &client)) return false;
  // The server's end of the connection; where the kernel cannot tell it
  // (no socket diagnostics), the one socket besides the listening one that
  // the answered handshake shows it holds.
  ino_t connection = PeerOf(client.second);
  int unknown_sockets = 0;
  std::string dir = "/proc/" + std::to_string(server) + "/fd";
  DIR* fds = opendir(dir.c_str());
  if (fds == nullptr) return false;
  bool only = true;
  while (struct dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    std::string fd = dir + "/" + entry->d_name;
    struct stat st;
    if (stat(fd.c_str(), &st) != 0) continue;  // closed meanwhile
    // The streams are matched by descriptor number: /dev/null is expected at 0, 1 and 2, but at 7
    // it makes the answer false.
    bool known = false;
    if (std::strcmp(entry->d_name, "0") == 0 || std::strcmp(entry->d_name, "1") == 0) {
      known = Same(st, given.null_device);
    } else if (std::strcmp(entry->d_name, "2") == 0) {
      // This run's standard error, or /dev/null where it has none.
      known =
          (given.has_error_stream && Same(st, given.error_stream)) || Same(st, given.null_device);
    }
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)) {
      for (const auto& file : chain.files) known = known || SameFile(st, file);
    } else if (S_ISSOCK(st.st_mode)) {
      // The order matters: the count goes up only for a socket that nothing before it matched, so
      // without a known peer the first such socket passes and a second does not.
      known = known || Same(st, given.listening) ||
              (st.st_dev == client.first && st.st_ino == connection) ||
              (connection == 0 && st.st_dev == client.first && ++unknown_sockets == 1);
    }
    if (!known) {
      // qemu's own event, signal and poll descriptors: no file of anybody's.
      char target[64];
      // readlink adds no terminating zero, so n bounds the comparison.
      ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
      known = known || (n > 11 && std::memcmp(target, "anon_inode:", 11) == 0);
    }
    only = only && known;
  }
  closedir(fds);
  return only;
}

}  // namespace platform::posix
