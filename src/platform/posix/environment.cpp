// Environment variables of the POSIX process.
#include "platform/environment.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/posix/ownership.h"
#include "platform/posix/posix_host.h"

namespace platform {

namespace posix {

namespace {

// Whether anyone besides the running user and root controls the directory
// at path, or a file or directory in it (depth levels down): what a loader
// would read from there.
bool OthersControlTree(int at, const std::string& path, int depth) {
  struct stat st;
  Controllers who;
  int fd = OpenControlled(at, path, O_RDONLY | O_DIRECTORY, &st, &who);
  if (fd < 0) return true;  // missing: whoever may make it would choose
  bool others = who.control != Control::kNobodyElse;
  DIR* d = fdopendir(fd);
  if (d == nullptr) {
    close(fd);
    return true;
  }
  const uid_t self = geteuid();
  int seen = 0;
  while (struct dirent* e = others ? nullptr : readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat es;
    if (++seen > 4096 || fstatat(dirfd(d), e->d_name, &es, 0) != 0) {
      others = seen > 4096 || errno != ENOENT;
    } else if (S_ISDIR(es.st_mode)) {
      others = depth == 0 || OthersControlTree(dirfd(d), name, depth - 1);
    } else {
      struct stat ls;
      Controllers entry;
      AddControllers(es, ControlPart::kFile, name, self, &entry);
      if (fstatat(dirfd(d), e->d_name, &ls, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(ls.st_mode)) {
        AddControllers(ls, ControlPart::kLink, name, self, &entry);
      }
      others = entry.control != Control::kNobodyElse;
    }
    if (others) break;
  }
  closedir(d);
  return others;
}

}  // namespace

void IgnoreForeignLoadPaths() {
  // Where iconv and setlocale load modules and locale data from; each a
  // list of directories.
  static const char* const kLoadPaths[] = {"GCONV_PATH", "LOCPATH"};
  for (const char* name : kLoadPaths) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    std::string list = value;
    bool others = false;
    size_t start = 0;
    while (!others && start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      const std::string dir = list.substr(start, end - start);
      if (!dir.empty()) others = OthersControlTree(AT_FDCWD, dir, 2);
      start = end + 1;
    }
    if (others) unsetenv(name);
  }
}

}  // namespace posix

bool EnvGet(const uint8_t* name, uint8_t count, uint8_t* value, uint8_t* value_count) {
  std::string n(reinterpret_cast<const char*>(name), count);
  const char* v = std::getenv(n.c_str());
  if (v == nullptr) return false;
  size_t len = 0;
  while (v[len] != '\0' && len < 255) {
    value[len] = static_cast<uint8_t>(v[len]);
    ++len;
  }
  *value_count = static_cast<uint8_t>(len);
  return true;
}

// $XDG_CONFIG_HOME, else $HOME/.config. A relative or empty value is no
// directory (as the XDG base directories have it), and one too long to pass
// whole is none either: a cut path would name another directory.
UserConfig EnvUserConfigDirectory(uint8_t* path, uint8_t* count) {
  *count = 0;
  std::string dir;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg != nullptr && xdg[0] == '/') {
    dir = xdg;
  } else if (home != nullptr && home[0] == '/') {
    dir = home;
    if (dir.back() != '/') dir += '/';
    dir += ".config";
  } else {
    return kUserConfigUnknown;
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  if (dir.size() > 255) return kUserConfigUnknown;
  for (size_t i = 0; i < dir.size(); ++i) path[i] = static_cast<uint8_t>(dir[i]);
  *count = static_cast<uint8_t>(dir.size());
  return kUserConfigAt;
}

}  // namespace platform
