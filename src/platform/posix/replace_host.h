// Hooks of the POSIX replace call that the tests use. Not part of the
// platform interface the core sees.
#pragma once

#include <stdint.h>

#include <string>

namespace platform::posix {

// The next DosReplace fails with this DOS error number and touches neither
// file (0 removes a pending fault).
void FailNextReplace(uint16_t code);

// The source name of the last DosReplace call, as the caller gave it.
std::string LastReplaceSource();

}  // namespace platform::posix
