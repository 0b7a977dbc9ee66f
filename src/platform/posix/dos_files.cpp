// DOS file services on a POSIX host.
//
// Names arrive in DOS form: "\" and "/" both separate directories, and a
// name that does not exist under its exact spelling is looked up component
// by component without regard to case. Only the directory search treats "?"
// and "*" as wildcards. System errors become DOS error numbers. The
// read-only attribute is the owner's write permission, and it is checked
// here before every write, create or delete, so that it holds for root too.
#include "platform/dos_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/disk_host.h"
#include "platform/posix/dos_files_host.h"
#include "platform/posix/ownership.h"
#include "platform/posix/posix_host.h"

namespace platform {

namespace {
uint8_t FoldAscii(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }
}  // namespace

namespace posix {

uint16_t DosErrorOf(int err) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return 2;
    case ENOTDIR:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return 5;
    case ENOSPC:
    case EFBIG:  // a file-size limit: the file cannot grow, as on a full disk
      return 39;
    case EEXIST:
      return 80;
    default:
      return 31;
  }
}

namespace {

bool SameNameIgnoringCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (FoldAscii(static_cast<uint8_t>(a[i])) != FoldAscii(static_cast<uint8_t>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of directory dir ("" for the current one) whose name equals
// name without regard to case; the smallest such name when there are
// several, so that the choice does not depend on the directory's order.
bool FindIgnoringCase(const std::string& dir, const std::string& name, std::string* found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (struct dirent* e = readdir(d)) {
    if (!SameNameIgnoringCase(name, e->d_name)) continue;
    if (!any || std::strcmp(e->d_name, found->c_str()) < 0) *found = e->d_name;
    any = true;
  }
  closedir(d);
  return any;
}

}  // namespace

std::string ResolveDosName(const std::string& name) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.empty() || Exists(path)) return path;

  std::vector<std::string> parts;
  std::vector<size_t> ends;  // where each part ends in path
  for (size_t pos = 0; pos < path.size();) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) {
      parts.push_back(path.substr(pos, end - pos));
      ends.push_back(end);
    }
    pos = end + 1;
  }
  const std::string root = path[0] == '/' ? "/" : "";
  auto joined = [&](size_t count) {
    std::string r = root;
    for (size_t i = 0; i < count; ++i) r += (i > 0 ? "/" : "") + parts[i];
    return r;
  };
  // The longest leading run of parts that exists as written: every shorter
  // one exists then too, so the search without regard to case starts behind
  // it (usually only the last part is looked for).
  size_t known = parts.empty() ? 0 : parts.size() - 1;
  while (known > 0 && !Exists(joined(known))) --known;

  std::string result = joined(known);
  if (known > 0) result += '/';
  for (size_t i = known; i < parts.size(); ++i) {
    const size_t end = ends[i];
    std::string exact = result + parts[i];
    std::string other;
    // The first part behind the known run is known to be missing as written.
    if (i > known && Exists(exact)) {
      result = exact;
    } else if (FindIgnoringCase(result, parts[i], &other)) {
      result += other;
    } else {
      // Nothing of that name: the rest stays as it was written.
      result = exact;
      if (end < path.size()) result += path.substr(end);
      return result;
    }
    if (end < path.size()) result += '/';
  }
  return result;
}

}  // namespace posix

namespace {

// A name as the core gave it, "\\" turned into "/": the key under which a
// file opened by that name is remembered, without looking at the disk.
std::string KeyOf(const uint8_t* name, uint8_t count) {
  std::string key(reinterpret_cast<const char*>(name), count);
  std::replace(key.begin(), key.end(), '\\', '/');
  return key;
}

std::string HostName(const uint8_t* name, uint8_t count) {
  return posix::ResolveDosName(std::string(reinterpret_cast<const char*>(name), count));
}

// Runs call on the name as written and, when that finds nothing there (a
// missing name or directory), once more on the name matched without regard
// to case, when that is another: the result of resolving the name first,
// without the extra lookups when the name is written as it stands on the
// disk, as it nearly always is. call returns -1 with errno set on failure;
// *path is the host name it was last given.
template <typename Call>
int OnExistingName(const uint8_t* name, uint8_t count, std::string* path, Call call) {
  path->assign(reinterpret_cast<const char*>(name), count);
  std::replace(path->begin(), path->end(), '\\', '/');
  int result = call(*path);
  if (result >= 0 || (errno != ENOENT && errno != ENOTDIR)) return result;
  const int err = errno;
  std::string resolved = posix::ResolveDosName(*path);
  if (resolved == *path) {
    errno = err;
    return result;
  }
  *path = resolved;
  return call(*path);
}

// The directory part of a host path ("." when it has none).
std::string ParentOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The DOS error for a failed call on path: a missing name is "file not
// found" in an existing directory and "path not found" otherwise.
uint16_t ErrorFor(int err, const std::string& path) {
  if (err == ENOENT && !IsDirectory(ParentOf(path))) return 3;
  return posix::DosErrorOf(err);
}

bool ReadOnlyMode(mode_t mode) { return (mode & S_IWUSR) == 0; }

// The run opened the file: it must never be a target of the run's writes.
void RememberFileInUse(const struct stat& st) {
  for (const posix::FileId& f : posix::files_in_use) {
    if (f.dev == st.st_dev && f.ino == st.st_ino) return;
  }
  posix::files_in_use.push_back(posix::FileId{st.st_dev, st.st_ino});
}

// The file is one the run uses: opened by it, the image of a mapped drive,
// or the program itself.
bool InUse(const struct stat& st) {
  for (const posix::FileId& f : posix::files_in_use) {
    if (f.dev == st.st_dev && f.ino == st.st_ino) return true;
  }
  if (posix::IsDiskImage(st.st_dev, st.st_ino)) return true;
  struct stat program;
  return stat("/proc/self/exe", &program) == 0 && program.st_dev == st.st_dev &&
         program.st_ino == st.st_ino;
}

// A new descriptor as a DOS handle (handles are 16-bit).
uint16_t HandleFrom(int fd, FileHandle* h) {
  if (fd > INT16_MAX) {
    close(fd);
    return 4;
  }
  *h = static_cast<FileHandle>(fd);
  return 0;
}

uint32_t PackDosTime(time_t t) {
  struct tm lt;
  if (localtime_r(&t, &lt) == nullptr || lt.tm_year + 1900 < 1980) {
    return (uint32_t{(1 << 5) | 1} << 16);  // 1 January 1980, 00:00
  }
  if (lt.tm_year + 1900 > 2107) {
    return (uint32_t{(127 << 9) | (12 << 5) | 31} << 16) | ((23 << 11) | (59 << 5) | 29);
  }
  uint32_t date = static_cast<uint32_t>(((lt.tm_year + 1900 - 1980) << 9) | ((lt.tm_mon + 1) << 5) |
                                        lt.tm_mday);
  int second = lt.tm_sec > 59 ? 59 : lt.tm_sec;
  uint32_t tod = static_cast<uint32_t>((lt.tm_hour << 11) | (lt.tm_min << 5) | (second / 2));
  return (date << 16) | tod;
}

time_t UnpackDosTime(uint32_t packed) {
  struct tm lt = {};
  uint16_t date = static_cast<uint16_t>(packed >> 16);
  uint16_t tod = static_cast<uint16_t>(packed);
  lt.tm_year = 1980 + (date >> 9) - 1900;
  lt.tm_mon = ((date >> 5) & 15) - 1;
  lt.tm_mday = date & 31;
  lt.tm_hour = tod >> 11;
  lt.tm_min = (tod >> 5) & 63;
  lt.tm_sec = (tod & 31) * 2;
  lt.tm_isdst = -1;
  return mktime(&lt);
}

bool HiddenName(const std::string& name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

uint8_t AttributesOf(const struct stat& st, const std::string& name) {
  uint8_t attr = 0;
  if (ReadOnlyMode(st.st_mode)) attr |= kAttrReadOnly;
  if (HiddenName(name)) attr |= kAttrHidden;
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  if (S_ISREG(st.st_mode)) attr |= kAttrArchive;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) attr |= kAttrDevice;
  return attr;
}

// The last component of a host path ("/" for the root).
std::string BaseName(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  if (slash == std::string::npos || p == "/") return p;
  return p.substr(slash + 1);
}

// --- Directory searches ---------------------------------------------------

struct FoundEntry {
  std::string name;
  uint8_t attr;
  uint32_t size;
  uint32_t stamp;
};

// The searches that have more entries to give. Each is named in the
// caller's DosFindData by its slot and a serial number, so a stale or
// foreign DosFindData never reaches another search. When every slot is
// taken, the search used longest ago gives way.
struct OpenSearch {
  uint32_t serial = 0;  // 0: slot free
  uint32_t last_use = 0;
  std::vector<FoundEntry> entries;
  size_t next = 0;
};
constexpr int kSearchSlots = 16;
constexpr uint8_t kSearchMagic[4] = {'M', 'x', 'F', 'd'};
OpenSearch g_searches[kSearchSlots];
uint32_t g_serial = 0;
uint32_t g_use = 0;

bool MatchField(const std::string& pattern, const std::string& name) {
  // can[i * width + j]: the pattern from i matches the name from j.
  size_t pn = pattern.size(), nn = name.size(), width = nn + 1;
  std::vector<char> can((pn + 1) * width, 0);
  can[pn * width + nn] = 1;
  for (size_t i = pn; i-- > 0;) {
    for (size_t j = nn + 1; j-- > 0;) {
      uint8_t p = static_cast<uint8_t>(pattern[i]);
      bool more = j < nn;
      bool ok;
      if (p == '*') {
        ok = can[(i + 1) * width + j] || (more && can[i * width + j + 1]);
      } else if (p == '?') {
        // A "?" takes one character, or nothing at the end of the field,
        // as the blanks that pad a DOS name match it.
        ok = can[(i + 1) * width + j + (more ? 1 : 0)];
      } else {
        ok = more && FoldAscii(p) == FoldAscii(static_cast<uint8_t>(name[j])) &&
             can[(i + 1) * width + j + 1];
      }
      can[i * width + j] = ok;
    }
  }
  return can[0];
}

// DOS wildcard matching: a pattern with a "." matches the name part (before
// the last ".") and the extension separately, so that "*.NLS" needs the
// extension NLS, "*.*" takes every name and "*." the names without an
// extension. A pattern without "." is matched against the whole name.
bool MatchName(const std::string& pattern, const std::string& name) {
  size_t pdot = pattern.rfind('.');
  if (pdot == std::string::npos) return MatchField(pattern, name);
  size_t ndot = name.rfind('.');
  std::string base = ndot == std::string::npos ? name : name.substr(0, ndot);
  std::string ext = ndot == std::string::npos ? "" : name.substr(ndot + 1);
  return MatchField(pattern.substr(0, pdot), base) && MatchField(pattern.substr(pdot + 1), ext);
}

// Entries with hidden, system or directory bits are found only when the
// mask holds them.
bool MaskAdmits(uint8_t attr, uint8_t mask) {
  uint8_t special = attr & (kAttrHidden | kAttrSystem | kAttrDirectory | kAttrVolume);
  return (special & ~mask) == 0;
}

FoundEntry EntryFrom(const struct stat& st, const std::string& name) {
  FoundEntry e;
  e.name = name;
  e.attr = AttributesOf(st, name);
  e.size = S_ISDIR(st.st_mode)       ? 0
           : st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu
                                     : static_cast<uint32_t>(st.st_size);
  e.stamp = PackDosTime(st.st_mtime);
  return e;
}

void PutEntry(const FoundEntry& e, DosFindData* data) {
  data->attr = e.attr;
  data->size = e.size;
  data->stamp = e.stamp;
  size_t n = e.name.size() > 255 ? 255 : e.name.size();
  data->name_length = static_cast<uint8_t>(n);
  std::memcpy(data->name, e.name.data(), n);
}

void MarkSearch(DosFindData* data, int slot, uint32_t serial) {
  std::memset(data->reserved, 0, sizeof data->reserved);
  if (slot < 0) return;
  std::memcpy(data->reserved, kSearchMagic, 4);
  data->reserved[4] = static_cast<uint8_t>(slot);
  std::memcpy(data->reserved + 5, &serial, sizeof serial);
}

OpenSearch* SearchOf(const DosFindData* data) {
  if (std::memcmp(data->reserved, kSearchMagic, 4) != 0) return nullptr;
  int slot = data->reserved[4];
  uint32_t serial;
  std::memcpy(&serial, data->reserved + 5, sizeof serial);
  if (slot >= kSearchSlots || serial == 0 || g_searches[slot].serial != serial) return nullptr;
  return &g_searches[slot];
}

void FreeSearch(OpenSearch* s) {
  if (s->serial != 0) (void)posix::FilterFileCall(posix::FileCall::kSearchFreed, "");
  s->serial = 0;
  s->entries.clear();
  s->entries.shrink_to_fit();
  s->next = 0;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("?*") != std::string::npos; }

// The DOS name of count bytes.
std::string DosNameOf(const uint8_t* name, uint8_t count) {
  return std::string(reinterpret_cast<const char*>(name), count);
}

posix::FileCallFilter g_filter = nullptr;

}  // namespace

namespace posix {

std::vector<FileId> files_in_use;

void SetFileCallFilter(FileCallFilter filter) { g_filter = filter; }

uint16_t FilterFileCall(FileCall call, const std::string& name) {
  return g_filter != nullptr ? g_filter(call, name) : 0;
}

}  // namespace posix

namespace {

// Waits until a FIFO opened for reading without waiting has had a writer:
// until then a read would find the end of its data at once. Data written,
// or a writer that has come and gone, ends the wait (a FIFO reports its hang
// up only once a writer has been seen).
bool AwaitWriter(int fd) {
  struct pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int n = poll(&p, 1, -1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

uint16_t DosOpen(const uint8_t* name, uint8_t count, uint8_t mode, FileHandle* h) {
  int flags = O_RDONLY;
  uint8_t access = mode & 0x03;
  if (access == kOpenWrite) flags = O_WRONLY;
  if (access == kOpenReadWrite) flags = O_RDWR;
  if (access == 3) return 12;  // invalid access code
  // A FIFO must not block the open before its type is known (opened for
  // writing without a reader it would wait for ever); reads block as usual.
  std::string path;
  int fd = OnExistingName(name, count, &path, [flags](const std::string& p) {
    return open(p.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  });
  if (fd < 0) return ErrorFor(errno, path);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (access != kOpenRead && ReadOnlyMode(st.st_mode))) {
    close(fd);
    return 5;
  }
  // A FIFO read from is waited for, as cat waits: only the end of the data
  // of a writer ends it, not the moment before the writer came.
  if (S_ISFIFO(st.st_mode) && access == kOpenRead && !AwaitWriter(fd)) {
    int err = errno;
    close(fd);
    return posix::DosErrorOf(err);
  }
  fcntl(fd, F_SETFL, flags);  // the status flags of the open, without O_NONBLOCK
  if (S_ISREG(st.st_mode)) RememberFileInUse(st);
  return HandleFrom(fd, h);
}

namespace {

// Whether files that who control may direct the run: nobody but the
// running user and root controls them, or, for root under sudo, only the
// user that SUDO_UID names (her files then speak with her rights only).
bool MayDirect(const posix::Controllers& who, uid_t self) {
  if (who.control == posix::Control::kNobodyElse) return true;
  const uid_t caller = posix::CallerUser();
  return self == 0 && who.control == posix::Control::kOneUser && caller != posix::kNoUser &&
         who.uid == caller;
}

// The profiles, language and country files opened, by the host name they
// were opened by, with the user each speaks for.
struct SpeakingFile {
  std::string name;
  uid_t user;
};
std::vector<SpeakingFile> speaking_files;
// The user that the files opened now speak for (DosNamedBy).
uid_t named_by = posix::kNoUser;

// Opens path for reading with the rights of user, as the same look at who
// controls it would open it for her: the kernel decides what she can read,
// and *who tells who besides her and root controls what was opened (then
// it is closed: -1 with EACCES). -1 with errno on failure.
int OpenAsUser(uid_t user, const std::string& path, struct stat* st, posix::Controllers* who) {
  *who = posix::Controllers();
  if (!posix::ActAs(user)) return -1;
  int fd = posix::OpenControlled(AT_FDCWD, path, O_RDONLY, st, who);
  int err = errno;
  posix::ActAsSelf();
  if (fd >= 0 && !S_ISREG(st->st_mode)) {
    close(fd);
    fd = -1;
    err = ENOENT;  // no ordinary file: counts as missing
  }
  if (fd >= 0 && who->control != posix::Control::kNobodyElse) {
    close(fd);
    fd = -1;
    err = EACCES;
  }
  errno = err;
  return fd;
}

// Why a file that others control is left out, for the core's warning.
uint8_t DistrustOf(const posix::Controllers& who) {
  if (who.part != posix::ControlPart::kFile) return kDistrustDirectory;
  return who.owned_by_other ? kDistrustOwner : kDistrustWritable;
}

// The files left out so far, by the host name they were opened by, with
// who controls them.
struct LeftOutFile {
  std::string path;
  posix::Controllers who;
};
std::vector<LeftOutFile> left_out;

void CopyOut(const std::string& from, char* to, uint16_t size) {
  if (size == 0) return;
  size_t n = from.size() < size ? from.size() : size - 1u;
  std::memcpy(to, from.data(), n);
  to[n] = 0;
}

}  // namespace

uint16_t DosOpenTrusted(const uint8_t* name, uint8_t count, FileHandle* h, uint8_t* distrust) {
  *distrust = kTrusted;
  std::string path;
  struct stat st;
  const uid_t self = geteuid();
  posix::Controllers who;
  int fd = OnExistingName(name, count, &path, [&](const std::string& p) {
    who = posix::Controllers();
    int got = posix::OpenControlled(AT_FDCWD, p, O_RDONLY, &st, &who);
    if (got >= 0 && !S_ISREG(st.st_mode)) {
      close(got);
      errno = ENOENT;  // no ordinary file: counts as missing
      return -1;
    }
    if (!MayDirect(who, self)) {
      if (got >= 0) close(got);
      errno = EACCES;
      return -1;
    }
    return got;
  });
  if (fd < 0 && !MayDirect(who, self)) {
    *distrust = DistrustOf(who);
    left_out.push_back(LeftOutFile{KeyOf(name, count), who});
    return 5;
  }
  const int open_error = errno;
  // Whom it speaks for: as it did before in this run; else as the profile
  // that named it; else, for a file of the user root runs for under sudo,
  // for her. Then it is opened and looked at again with her rights only
  // (a link of hers, where the look as root stopped, is followed so).
  const std::string key = KeyOf(name, count);
  uid_t user = named_by;
  if (who.control == posix::Control::kOneUser && who.uid == posix::CallerUser()) user = who.uid;
  bool known = false;
  for (const SpeakingFile& f : speaking_files) {
    if (f.name != key) continue;
    user = f.user;
    known = true;
  }
  const bool as_user = user != posix::kNoUser && user != self;
  if (fd < 0 && !(as_user && open_error == EACCES)) return ErrorFor(open_error, path);
  if (as_user) {
    if (fd >= 0) close(fd);
    posix::Controllers hers;
    fd = OpenAsUser(user, path, &st, &hers);
    if (fd < 0 && hers.control != posix::Control::kNobodyElse) {
      *distrust = DistrustOf(hers);
      left_out.push_back(LeftOutFile{key, hers});
      return 5;
    }
    if (fd < 0) return ErrorFor(errno, path);
  }
  if (!known) speaking_files.push_back(SpeakingFile{key, user});
  // An ordinary file, whose reads O_NONBLOCK does not change.
  RememberFileInUse(st);
  return HandleFrom(fd, h);
}

void DosNamedBy(const uint8_t* profile, uint8_t count) {
  named_by = count == 0 ? posix::kNoUser : posix::SpeaksFor(KeyOf(profile, count));
}

bool DosMayCreateIn(const uint8_t* name, uint8_t count) {
  std::string dir = HostName(name, count);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st;
  // The nearest directory on the way that exists.
  while (!dir.empty() && lstat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    // Cut in place: assigning a literal to dir trips GCC 12's -Wrestrict
    // in a Release build.
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos) {
      dir.clear();
      break;
    }
    dir.resize(slash == 0 ? 1 : slash);
  }
  if (dir.empty()) dir.push_back('.');
  // Opened as its own "." so that it counts, and every link on the way,
  // but not the directory above it: a sticky /tmp cannot take it away.
  posix::Controllers who;
  int fd = posix::OpenControlled(AT_FDCWD, dir + "/.", O_RDONLY | O_DIRECTORY, &st, &who);
  if (fd < 0) return false;
  close(fd);
  return who.control == posix::Control::kNobodyElse;
}

bool DosSameSpeaker(const uint8_t* a, uint8_t a_count, const uint8_t* b, uint8_t b_count) {
  return posix::SpeaksFor(KeyOf(a, a_count)) == posix::SpeaksFor(KeyOf(b, b_count));
}

namespace posix {

uid_t CallerUser() {
  if (geteuid() != 0 && !ActingAsOther()) return kNoUser;
  const char* v = getenv("SUDO_UID");
  if (v == nullptr || *v == 0) return kNoUser;
  unsigned long n = 0;
  for (const char* p = v; *p != 0; ++p) {
    if (*p < '0' || *p > '9' || n > 0xFFFFFFFFul / 10) return kNoUser;
    n = n * 10 + static_cast<unsigned long>(*p - '0');
  }
  return n == 0 || n >= kNoUser ? kNoUser : static_cast<uid_t>(n);
}

namespace {
bool acting = false;
std::vector<gid_t> own_groups;
}  // namespace

bool ActAs(uid_t uid) {
  if (acting) ActAsSelf();
  if (uid == geteuid()) return true;
  int n = getgroups(0, nullptr);
  own_groups.resize(n > 0 ? static_cast<size_t>(n) : 0);
  if (n < 0 || getgroups(n, own_groups.data()) != n) return false;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  if (!AccountOf(uid, &gid, &groups)) {
    gid = 65534;  // the overflow group only: no group's rights
    groups.assign(1, gid);
  }
  if (setgroups(groups.size(), groups.data()) != 0) return false;
  if (setegid(gid) != 0) {
    int err = errno;
    (void)setgroups(own_groups.size(), own_groups.data());
    errno = err;
    return false;
  }
  if (seteuid(uid) != 0) {
    int err = errno;
    (void)setegid(getgid());
    (void)setgroups(own_groups.size(), own_groups.data());
    errno = err;
    return false;
  }
  acting = true;
  return true;
}

void ActAsSelf() {
  if (!acting) return;
  int err = errno;
  // The real ids are the run's own: root's rights come back first, and
  // with them the right to set the groups.
  if (seteuid(getuid()) != 0 || setegid(getgid()) != 0 ||
      setgroups(own_groups.size(), own_groups.data()) != 0) {
    _exit(255);  // neither her rights nor our own: nothing is safe to do
  }
  acting = false;
  errno = err;
}

bool ActingAsOther() { return acting; }

void ForgetTrustedFiles() {
  speaking_files.clear();
  left_out.clear();
  named_by = kNoUser;
}

uid_t SpeaksFor(const std::string& host_name) {
  for (const SpeakingFile& f : speaking_files) {
    if (f.name == host_name) return f.user;
  }
  return kNoUser;
}

}  // namespace posix

void DosLeftOutDetail(const uint8_t* name, uint8_t count, char* who, uint16_t who_size,
                      char* fix_bits, uint16_t bits_size, char* fix_path, uint16_t path_size) {
  CopyOut("", who, who_size);
  CopyOut("", fix_bits, bits_size);
  CopyOut("", fix_path, path_size);
  const std::string path = KeyOf(name, count);
  for (const LeftOutFile& f : left_out) {
    if (f.path != path) continue;
    CopyOut(f.who.who, who, who_size);
    // "chmod g-w PATH": the bits, and the path as the shell reads it back.
    const std::string& fix = f.who.fix;
    size_t blank = fix.find(' ', 6);
    if (fix.compare(0, 6, "chmod ") == 0 && blank != std::string::npos) {
      CopyOut(fix.substr(6, blank - 6), fix_bits, bits_size);
      CopyOut(fix.substr(blank + 1), fix_path, path_size);
    }
  }
}

uint16_t DosFileInfo(FileHandle h, uint32_t* size, bool* stream) {
  struct stat st;
  if (fstat(h, &st) != 0) return posix::DosErrorOf(errno);
  if (S_ISDIR(st.st_mode)) return 5;
  *stream = !S_ISREG(st.st_mode);
  *size = *stream ? 0 : st.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(st.st_size);
  return 0;
}

uint16_t DosCheckTarget(const uint8_t* name, uint8_t count) {
  std::string path = HostName(name, count);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;                        // a new name
  if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return 0;  // a dangling link
  if (!S_ISREG(st.st_mode)) return 5;
  return InUse(st) ? 5 : 0;
}

uint16_t DosCreate(const uint8_t* name, uint8_t count, FileHandle* h) {
  if (uint16_t fault = posix::FilterFileCall(posix::FileCall::kCreate, DosNameOf(name, count))) {
    return fault;
  }
  std::string path = HostName(name, count);
  struct stat st;
  bool existed = stat(path.c_str(), &st) == 0;
  if (existed && S_ISREG(st.st_mode) && ReadOnlyMode(st.st_mode)) return 5;
  // Emptied only after the open, and after the read-only test on what was
  // really opened.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return ErrorFor(errno, path);
  if (fstat(fd, &st) != 0 || (existed && ReadOnlyMode(st.st_mode))) {
    close(fd);
    return 5;
  }
  if (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
    int err = errno;
    close(fd);
    return posix::DosErrorOf(err);
  }
  return HandleFrom(fd, h);
}

uint16_t DosCreateNew(const uint8_t* name, uint8_t count, FileHandle* h) {
  if (uint16_t fault = posix::FilterFileCall(posix::FileCall::kCreate, DosNameOf(name, count))) {
    return fault;
  }
  std::string path = HostName(name, count);
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return ErrorFor(errno, path);
  return HandleFrom(fd, h);
}

uint16_t DosRead(FileHandle h, void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  ssize_t n;
  do {
    n = read(h, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return posix::DosErrorOf(errno);
  *done = static_cast<uint16_t>(n);
  return 0;
}

uint16_t DosWrite(FileHandle h, const void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  if (uint16_t fault = posix::FilterFileCall(posix::FileCall::kWrite, "")) return fault;
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint16_t left = count;
  while (left > 0) {
    ssize_t n = write(h, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Bytes already written count; a write that took none fails.
      if (*done > 0) return 0;
      return n < 0 ? posix::DosErrorOf(errno) : 39;
    }
    p += n;
    left = static_cast<uint16_t>(left - n);
    *done = static_cast<uint16_t>(*done + n);
  }
  return 0;
}

uint16_t DosSeek(FileHandle h, uint32_t position) {
  if (lseek(h, static_cast<off_t>(position), SEEK_SET) < 0) return posix::DosErrorOf(errno);
  return 0;
}

uint16_t DosCommit(FileHandle h) {
  if (fdatasync(h) != 0) return posix::DosErrorOf(errno);
  return 0;
}

uint16_t DosClose(FileHandle h) {
  if (close(h) != 0 && errno != EINTR) return posix::DosErrorOf(errno);
  return 0;
}

uint16_t DosDelete(const uint8_t* name, uint8_t count) {
  std::string path = HostName(name, count);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return ErrorFor(errno, path);
  if (S_ISDIR(st.st_mode)) return 5;
  // Only files and links are removed: never a device node, pipe or socket.
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return 5;
  // A link goes itself, whatever the file it leads to says.
  if (S_ISREG(st.st_mode) && ReadOnlyMode(st.st_mode)) return 5;
  if (unlink(path.c_str()) != 0) return ErrorFor(errno, path);
  return 0;
}

// A directory of the user's own, as configuration directories are made.
uint16_t DosMakeDirectory(const uint8_t* name, uint8_t count) {
  std::string path = HostName(name, count);
  if (mkdir(path.c_str(), 0700) != 0) return errno == EEXIST ? 5 : ErrorFor(errno, path);
  return 0;
}

uint16_t DosRename(const uint8_t* from, uint8_t from_count, const uint8_t* to, uint8_t to_count) {
  if (uint16_t fault =
          posix::FilterFileCall(posix::FileCall::kRename, DosNameOf(from, from_count))) {
    return fault;
  }
  std::string source = HostName(from, from_count);
  std::string target = HostName(to, to_count);
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return ErrorFor(errno, source);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return ErrorFor(err, target);
  // A file system without RENAME_NOREPLACE: test, then rename.
  if (lstat(target.c_str(), &st) == 0) return 80;
  if (rename(source.c_str(), target.c_str()) != 0) return ErrorFor(errno, target);
  return 0;
}

uint16_t DosGetAttr(const uint8_t* name, uint8_t count, uint8_t* attr) {
  std::string path;
  struct stat st;
  if (OnExistingName(name, count, &path,
                     [&st](const std::string& p) { return stat(p.c_str(), &st); }) != 0) {
    return ErrorFor(errno, path);
  }
  *attr = AttributesOf(st, BaseName(path));
  return 0;
}

uint16_t DosSetAttr(const uint8_t* name, uint8_t count, uint8_t attr) {
  std::string path = HostName(name, count);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return ErrorFor(errno, path);
  // A link has no bits of its own, and what it leads to is not followed; a
  // device, FIFO or socket is never opened for its bits.
  if (S_ISLNK(st.st_mode)) return 0;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return 5;
  // The bits are set through a descriptor of what the name was when it was
  // looked at: a link put there meanwhile is not followed.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? 0 : ErrorFor(errno, path);
  uint16_t code = 0;
  if (fstat(fd, &st) != 0) {
    code = posix::DosErrorOf(errno);
  } else if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    code = 5;
  } else {
    mode_t mode = st.st_mode & 07777;
    mode = (attr & kAttrReadOnly) ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    if (mode != (st.st_mode & 07777) && fchmod(fd, mode) != 0) code = posix::DosErrorOf(errno);
  }
  close(fd);
  return code;
}

uint16_t DosGetFileTime(FileHandle h, uint32_t* packed) {
  struct stat st;
  if (fstat(h, &st) != 0) return posix::DosErrorOf(errno);
  *packed = PackDosTime(st.st_mtime);
  return 0;
}

uint16_t DosSetFileTime(FileHandle h, uint32_t packed) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = UnpackDosTime(packed);
  times[1].tv_nsec = 0;
  if (futimens(h, times) != 0) return posix::DosErrorOf(errno);
  return 0;
}

uint16_t DosFindFirst(const uint8_t* pattern, uint8_t count, uint8_t attr_mask, DosFindData* data) {
  MarkSearch(data, -1, 0);
  std::string text(reinterpret_cast<const char*>(pattern), count);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (text.empty()) return 3;
  size_t slash = text.rfind('/');
  std::string dir = slash == std::string::npos ? "" : text.substr(0, slash + 1);
  std::string mask = slash == std::string::npos ? text : text.substr(slash + 1);

  std::vector<FoundEntry> found;
  if (!HasWildcard(mask)) {
    // One name: looked up directly, so that ".", ".." and the root are
    // found too.
    std::string path;
    struct stat st;
    if (OnExistingName(pattern, count, &path,
                       [&st](const std::string& p) { return stat(p.c_str(), &st); }) != 0) {
      uint16_t code = ErrorFor(errno, path);
      return code == 2 ? 18 : code;
    }
    FoundEntry e = EntryFrom(st, BaseName(path));
    if (!MaskAdmits(e.attr, attr_mask)) return 18;
    PutEntry(e, data);
    return 0;
  }

  std::string host_dir = dir.empty() ? "" : posix::ResolveDosName(dir);
  DIR* d = opendir(host_dir.empty() ? "." : host_dir.c_str());
  if (d == nullptr) {
    int err = errno;
    return err == ENOENT ? 3 : posix::DosErrorOf(err);
  }
  while (struct dirent* de = readdir(d)) {
    std::string name = de->d_name;
    if (!MatchName(mask, name)) continue;
    struct stat st;
    if (stat((host_dir + name).c_str(), &st) != 0) continue;  // e.g. a dangling link
    FoundEntry e = EntryFrom(st, name);
    if (MaskAdmits(e.attr, attr_mask)) found.push_back(e);
  }
  closedir(d);
  if (found.empty()) return 18;
  std::sort(found.begin(), found.end(),
            [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  PutEntry(found[0], data);
  if (found.size() == 1) return 0;  // finished: nothing held for it

  int slot = 0;
  for (int i = 0; i < kSearchSlots; ++i) {
    if (g_searches[i].serial == 0) {
      slot = i;
      break;
    }
    if (g_searches[i].last_use < g_searches[slot].last_use) slot = i;
  }
  OpenSearch& s = g_searches[slot];
  FreeSearch(&s);
  if (++g_serial == 0) ++g_serial;  // 0 marks a free slot
  s.serial = g_serial;
  (void)posix::FilterFileCall(posix::FileCall::kSearchHeld, "");
  s.last_use = ++g_use;
  s.entries = std::move(found);
  s.next = 1;
  MarkSearch(data, slot, s.serial);
  return 0;
}

uint16_t DosFindNext(DosFindData* data) {
  OpenSearch* s = SearchOf(data);
  if (s == nullptr) return 18;
  if (s->next >= s->entries.size()) {
    FreeSearch(s);
    MarkSearch(data, -1, 0);
    return 18;
  }
  PutEntry(s->entries[s->next++], data);
  s->last_use = ++g_use;
  if (s->next >= s->entries.size()) {
    // The last entry: the search is finished and frees itself.
    FreeSearch(s);
    MarkSearch(data, -1, 0);
  }
  return 0;
}

void DosFindClose(DosFindData* data) {
  if (OpenSearch* s = SearchOf(data)) FreeSearch(s);
  MarkSearch(data, -1, 0);
}

uint8_t DosCurrentDrive() { return 3; }

uint16_t DosCurrentDirectory(uint8_t /*drive*/, uint8_t* path, uint8_t* count) {
  char buf[4096];
  if (getcwd(buf, sizeof buf) == nullptr) return errno == ERANGE ? 3 : posix::DosErrorOf(errno);
  size_t n = std::strlen(buf);
  if (n > 255) return 3;
  std::memcpy(path, buf, n);
  *count = static_cast<uint8_t>(n);
  return 0;
}

void DosProgramPath(uint8_t* path, uint8_t* count) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  std::string p = (n > 0 && n <= 255) ? std::string(buf, static_cast<size_t>(n))
                                      : std::string(posix::ProgramArgument0());
  if (p.size() > 255) p.resize(255);
  std::memcpy(path, p.data(), p.size());
  *count = static_cast<uint8_t>(p.size());
}

uint8_t DosPathSeparator() { return '/'; }

}  // namespace platform
