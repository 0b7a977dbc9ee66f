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

}  // namespace platform
