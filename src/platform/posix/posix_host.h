// Hooks of the POSIX host that main() and the tests use. Not part of the
// platform interface the core sees.
#pragma once

#include <stdint.h>

#include <string>

namespace platform::posix {

// main() calls this first: descriptors 0, 1 and 2 that are closed are
// opened on /dev/null, SIGPIPE and SIGXFSZ are ignored, and running out of
// host memory goes to the handler of platform/heap.h.
void PrepareProcess();
// The host-memory part of PrepareProcess (a reserve and the new handler).
void PrepareHostMemory();

// main() hands over its arguments: they make the command tail, and argv[0]
// is the last resort for the program's path.
void SetArguments(int argc, char** argv);

// Tests: console output goes into a buffer instead of standard output, and
// keys and lines come from a given text instead of standard input.
void ConsoleCaptureStart();
std::string ConsoleCaptureTake();
void ConsoleSetInput(const std::string& keys);
void ConsoleReset();

// Tests: at most bytes more of the heap may be taken from now on (0: no
// limit); the largest block and the free total follow the limit.
void SetHeapLimit(uint32_t bytes);

}  // namespace platform::posix

namespace platform::posix {
// argv[0] as main() received it ("" before SetArguments).
const char* ProgramArgument0();
}  // namespace platform::posix
