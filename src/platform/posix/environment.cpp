// Environment variables of the POSIX process.
#include "platform/environment.h"

#include <cstdlib>
#include <string>

namespace platform {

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
