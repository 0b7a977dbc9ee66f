// Environment variables (the environment block on DOS).
#pragma once

#include <stdint.h>

namespace platform {

// Copies the value of the variable (name given in upper case, count bytes)
// into value (at most 255 bytes). False when it is not set.
bool EnvGet(const uint8_t* name, uint8_t count, uint8_t* value, uint8_t* value_count);

// Where a user keeps configuration files, for the profiles of the program:
enum UserConfig : uint8_t {
  // the host reads one profile: the program's directory, else the current
  // one (DOS);
  kUserConfigNone = 0,
  // profiles stack (current directory, user, program) and path holds the
  // user's configuration directory, without a trailing separator;
  kUserConfigAt = 1,
  // profiles stack, but no configuration directory is known for this user.
  kUserConfigUnknown = 2,
};
UserConfig EnvUserConfigDirectory(uint8_t* path, uint8_t* count);

}  // namespace platform
