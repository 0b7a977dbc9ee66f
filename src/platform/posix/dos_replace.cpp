// Temporary files and the replacing rename on a POSIX host.
//
// A temporary file is made without a name where the file system can
// (O_TMPFILE) and linked in only when it is complete, so a run killed
// meanwhile leaves nothing behind; elsewhere it is made under its name with
// O_EXCL and O_NOFOLLOW. Everything done to it after that (mode, commit)
// goes through its descriptor, never through a name that the owner of the
// directory could swap for a link meanwhile, and a temporary name is renamed
// or removed only while it still is that file. Its directory is opened
// once, when the file is made, and every later step (the name, the rename,
// the commit) goes through that descriptor: the owner of a directory above
// it could swap the directory's name for a link to another one meanwhile.
//
// The new file takes over the permission bits of the file it replaces (a
// new name or a replaced link: those of a newly created file), so that a
// profile that others may read stays readable after a rewrite (a temporary
// file is created private to its owner). The owner's write bit is always
// set: the old file's read-only attribute does not survive the replace, as
// it does not on DOS, where the old file is deleted first.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// The host path of a temporary name: its directory matched as every name
// is, its own name exactly as the caller chose it (matched without regard
// to case it could be another file of that directory).
std::string TempPath(const std::string& dos_name) {
  std::string path = dos_name;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return path;
  return posix::ResolveDosName(path.substr(0, slash + 1)) + path.substr(slash + 1);
}

// The last component of a host path.
std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary files that are open, by descriptor.
struct TempFile {
  int fd;
  int dir;            // the directory it was made in
  bool named;         // it has a name in its directory (the temporary name)
  bool kept_private;  // DosKeepTempPrivate: no group or others write bit
  dev_t dev;
  ino_t ino;
};
std::vector<TempFile> g_temps;
bool g_unnamed = true;

TempFile* TempOf(int fd) {
  for (TempFile& t : g_temps) {
    if (t.fd == fd) return &t;
  }
  return nullptr;
}

// Whether name in the temporary file's directory is the file itself (and
// not a link or another file put there meanwhile).
bool StillTheFile(const std::string& name, const TempFile& t) {
  struct stat st;
  return fstatat(t.dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_dev == t.dev && st.st_ino == t.ino;
}

// Closes the temporary file and removes its name, when it has one that is
// still its own.
void Drop(int fd, const std::string& path) {
  TempFile* t = TempOf(fd);
  const std::string name = BaseName(path);
  if (t != nullptr && t->named && StillTheFile(name, *t)) (void)unlinkat(t->dir, name.c_str(), 0);
  if (t != nullptr) close(t->dir);
  close(fd);
  for (size_t i = 0; i < g_temps.size(); ++i) {
    if (g_temps[i].fd == fd) g_temps.erase(g_temps.begin() + static_cast<long>(i));
  }
}

// Gives the nameless file t the name in its directory, which must be free.
int LinkUnnamed(const TempFile& t, const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(t.fd);
  if (linkat(AT_FDCWD, self.c_str(), t.dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  // Without /proc: by the descriptor itself, which needs privilege.
  if (errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
    return linkat(t.fd, "", t.dir, name.c_str(), AT_EMPTY_PATH);
  }
  return -1;
}

// Renames a file of the directory dir that must not replace anything.
int RenameToFree(int dir, const std::string& from, const std::string& to) {
  if (renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without RENAME_NOREPLACE: a second name, then the first
  // one goes (linkat without flags never follows a link).
  if (linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) return -1;
  (void)unlinkat(dir, from.c_str(), 0);
  return 0;
}

// Whether the directory that holds path is still the one open as dir.
bool SameDirectory(int dir, const std::string& path) {
  struct stat named;
  struct stat open_one;
  return stat(DirectoryHolding(path).c_str(), &named) == 0 && fstat(dir, &open_one) == 0 &&
         named.st_dev == open_one.st_dev && named.st_ino == open_one.st_ino;
}

// The mode the new file gets in the place of target.
mode_t ModeFor(const struct stat* target) {
  if (target != nullptr && S_ISREG(target->st_mode)) return (target->st_mode & 0777) | S_IWUSR;
  // A new name (or a link, which is replaced, not followed) gets the mode a
  // newly created file gets.
  mode_t mask = umask(0);
  umask(mask);
  return (0666 & ~mask) | S_IWUSR;
}

}  // namespace

namespace posix {

void UseUnnamedTemporaryFiles(bool unnamed) { g_unnamed = unnamed; }

}  // namespace posix

uint16_t DosCreateTemp(const uint8_t* name, uint8_t count, FileHandle* h) {
  const std::string dos_name = NameOf(name, count);
  if (uint16_t fault = posix::FilterFileCall(posix::FileCall::kCreate, dos_name)) return fault;
  const std::string path = TempPath(dos_name);
  const std::string base = BaseName(path);
  TempFile t = {-1, -1, false, false, 0, 0};
  t.dir = open(DirectoryHolding(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (t.dir < 0) return posix::DosErrorOf(errno == ENOENT ? ENOTDIR : errno);
  if (g_unnamed) {
    t.fd = openat(t.dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only a file system without nameless files falls back to a name.
    if (t.fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      int error = errno;
      close(t.dir);
      return posix::DosErrorOf(error);
    }
  }
  if (t.fd < 0) {
    t.fd = openat(t.dir, base.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (t.fd < 0) {
      int error = errno;
      close(t.dir);
      return posix::DosErrorOf(error);
    }
    t.named = true;
  }
  struct stat st;
  if (t.fd > INT16_MAX || fstat(t.fd, &st) != 0) {
    if (t.named) (void)unlinkat(t.dir, base.c_str(), 0);
    close(t.fd);
    close(t.dir);
    return t.fd > INT16_MAX ? 4 : 31;
  }
  t.dev = st.st_dev;
  t.ino = st.st_ino;
  g_temps.push_back(t);
  *h = static_cast<FileHandle>(t.fd);
  return 0;
}

void DosKeepTempPrivate(FileHandle h) {
  if (TempFile* t = TempOf(h)) t->kept_private = true;
}

void DosDiscardTemp(FileHandle h, const uint8_t* temp, uint8_t temp_count) {
  Drop(h, TempPath(NameOf(temp, temp_count)));
}

uint16_t DosInstallTemp(FileHandle h, const uint8_t* temp, uint8_t temp_count,
                        const uint8_t* target, uint8_t target_count, bool replace) {
  const std::string temp_name = NameOf(temp, temp_count);
  const std::string source = TempPath(temp_name);
  TempFile* t = TempOf(h);
  if (t == nullptr) return 6;  // invalid handle
  uint16_t code = posix::FilterFileCall(posix::FileCall::kRename, temp_name);
  const std::string path = posix::ResolveDosName(NameOf(target, target_count));
  const std::string name = BaseName(path);
  const std::string temp_base = BaseName(source);
  struct stat st;
  const bool exists = fstatat(t->dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (code == 0 && path.empty()) code = 2;
  // The target lies beside the temporary file, in the directory it was
  // made in: a name that leads elsewhere now was swapped meanwhile.
  if (code == 0 && !SameDirectory(t->dir, path)) code = 5;
  if (code == 0 && exists && (S_ISDIR(st.st_mode) || !replace)) code = S_ISDIR(st.st_mode) ? 5 : 80;
  if (code == 0 && (fchmod(h, ModeFor(exists ? &st : nullptr) &
                                  (t->kept_private ? ~mode_t{022} : ~mode_t{0})) != 0 ||
                    fsync(h) != 0)) {
    code = posix::DosErrorOf(errno);
  }
  bool done = false;
  if (code == 0 && !t->named && !exists) {
    // Straight under the target's name while that is free: the file never
    // has another name. Taken meanwhile, it is replaced as below, or it
    // stays as it is.
    done = LinkUnnamed(*t, name) == 0;
    if (!done && (errno != EEXIST || !replace)) code = posix::DosErrorOf(errno);
  }
  if (code == 0 && !done && !t->named) {
    // Under the temporary name first, as rename needs one.
    if (LinkUnnamed(*t, temp_base) != 0) {
      code = posix::DosErrorOf(errno);
    } else {
      t->named = true;
      (void)posix::FilterFileCall(posix::FileCall::kTempNamed, temp_name);
    }
  } else if (code == 0 && !done) {
    (void)posix::FilterFileCall(posix::FileCall::kTempNamed, temp_name);
  }
  if (code == 0 && t->named) {
    // Renamed only while the temporary name is still the file written: the
    // owner of the directory may have put a link there meanwhile.
    if (!StillTheFile(temp_base, *t)) {
      code = 5;
    } else if ((replace ? renameat(t->dir, temp_base.c_str(), t->dir, name.c_str())
                        : RenameToFree(t->dir, temp_base, name)) != 0) {
      code = posix::DosErrorOf(errno);
    } else {
      t->named = false;
    }
  }
  // Makes the new directory entry durable. A failure cannot undo the
  // rename, but it is reported: the new name may not survive a power cut,
  // so the run must not say it succeeded.
  if (code == 0 && fsync(t->dir) != 0) code = posix::DosErrorOf(errno);
  Drop(h, source);
  return code;
}

}  // namespace platform
