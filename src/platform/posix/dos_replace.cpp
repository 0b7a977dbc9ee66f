// The replacing rename on a POSIX host: rename(2) puts the new file in the
// place of the old one in one step.
//
// The new file takes over the permission bits of the file it replaces (a
// new name or a replaced link: those of a newly created file), so
// that a profile that others may read stays readable after a rewrite (a
// temporary file is created private to its owner). The owner's write bit is
// always set: the old file's read-only attribute does not survive the
// replace, as it does not on DOS, where the old file is deleted first.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/dos_files.h"
#include "platform/posix/dos_files_host.h"

namespace platform {

namespace {

std::string NameOf(const uint8_t* name, uint8_t count) {
  return std::string(reinterpret_cast<const char*>(name), count);
}

// The directory that holds a host path ("." when the path has none).
std::string DirectoryHolding(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes the new directory entry durable; a failure here cannot undo the
// rename, so it is not reported.
void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)fsync(fd);
  close(fd);
}

}  // namespace

uint16_t DosReplace(const uint8_t* from, uint8_t from_count, const uint8_t* to, uint8_t to_count) {
  const std::string from_name = NameOf(from, from_count);
  if (uint16_t fault = posix::FilterFileCall(posix::FileCall::kRename, from_name)) return fault;
  std::string source = posix::ResolveDosName(from_name);
  std::string target = posix::ResolveDosName(NameOf(to, to_count));
  if (source.empty() || target.empty()) return 2;

  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return posix::DosErrorOf(errno);
  if (lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 5;
  if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    (void)chmod(source.c_str(), (st.st_mode & 0777) | S_IWUSR);
  } else {
    // A new name (or a link, which is replaced, not followed) gets the mode
    // a newly created file gets.
    mode_t mask = umask(0);
    umask(mask);
    (void)chmod(source.c_str(), (0666 & ~mask) | S_IWUSR);
  }
  if (rename(source.c_str(), target.c_str()) != 0) return posix::DosErrorOf(errno);
  SyncDirectory(DirectoryHolding(target));
  return 0;
}

}  // namespace platform
