// Hooks of the POSIX file services that the tests use. Not part of the
// platform interface the core sees.
#pragma once

#include <stdint.h>

#include <string>

namespace platform::posix {

// The DOS error number for a system error. ENOENT gives 2 (file not found);
// the file services turn it into 3 when the directory itself is missing.
uint16_t DosErrorOf(int err);

// The host path a DOS name stands for: every "\" turned into "/", and each
// component that does not exist under its exact name replaced by the entry
// of its directory that matches it without regard to case.
std::string ResolveDosName(const std::string& name);

// Tests: forgets the files the run has opened, as a new process starts
// (they are never targets of the run's own writes).
void ForgetFilesInUse();

// How many directory searches hold state in the host (open, unfinished).
int OpenSearchCount();

}  // namespace platform::posix
