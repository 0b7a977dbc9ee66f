// Environment variables (the environment block on DOS).
#pragma once

#include <stdint.h>

namespace platform {

// Copies the value of the variable (name given in upper case, count bytes)
// into value (at most 255 bytes). False when it is not set.
bool EnvGet(const uint8_t* name, uint8_t count, uint8_t* value, uint8_t* value_count);

}  // namespace platform
