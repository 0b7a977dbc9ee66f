#include "platform/posix/image_locks.h"

#include <errno.h>
#include <fcntl.h>

namespace platform::posix {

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

}  // namespace platform::posix
