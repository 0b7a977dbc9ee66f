// Acting with another user's rights: a file that another user controls is
// opened by a child process that has taken on that user's identity, so that
// the kernel decides what she may open, not Morvex's reading of names.
//
// Only a process with the rights to switch users (root) can do this; any
// other run opens as itself, and a request for another user's identity
// fails with EPERM.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <vector>

namespace platform::posix {

// Who a process runs as: user id, group id and the supplementary groups.
struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// The identity the user uid logs in with: the group of her entry in the
// user database and every group that lists her (ownership.h reads them). A
// uid without an entry gets no group of anybody's: the overflow group
// (nogroup, 65534) only, so that she keeps her rights as an owner and gains
// no group's.
Identity IdentityOf(uid_t uid);

// Opens name (an absolute path, or one relative to dirfd; AT_FDCWD for the
// working directory) with flags (O_CLOEXEC is added) as the given identity:
// a child takes it on, opens, and hands the descriptor back. The descriptor,
// or -errno of the child's open (or of the switch: -EPERM when this process
// may not switch to it). When the identity's user is this process's own,
// opens here. mode is that of a file O_CREAT makes.
int OpenAs(const Identity& who, int dirfd, const char* name, int flags, mode_t mode = 0);
inline int OpenAs(const Identity& who, const char* path, int flags, mode_t mode = 0) {
  return OpenAs(who, -100 /* AT_FDCWD */, path, flags, mode);
}

// Takes on the identity for good (groups, group, user, in that order), and
// checks that it holds and cannot be undone: for a child before it runs
// another program. False with errno when any step failed; the process must
// then end without running anything.
[[nodiscard]] bool BecomeUser(const Identity& who);

// True when the identity's user is the one this process runs as, so that
// acting as it needs no child.
bool IsOwnIdentity(const Identity& who);

}  // namespace platform::posix
