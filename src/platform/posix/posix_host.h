// Hooks of the POSIX host that main() and layers in front of its services
// use. Not part of the platform interface the core sees.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace platform::posix {

// main() calls this first: descriptors 0, 1 and 2 that are closed are
// opened on /dev/null, SIGPIPE and SIGXFSZ are ignored, and running out of
// host memory goes to the handler of platform/heap.h.
void PrepareProcess();
// Variables that make the C library load code or data (GCONV_PATH,
// LOCPATH) are removed when anyone besides the running user and root
// controls a directory they name or what it holds, as the C library ignores
// them for a set-user-ID program: another user's iconv module would run
// with root's rights. PrepareProcess calls it before any conversion or
// locale is set up.
void IgnoreForeignLoadPaths();
// The host-memory part of PrepareProcess (a reserve and the new handler).
void PrepareHostMemory();

// main() hands over its arguments: they make the command tail, and argv[0]
// is the last resort for the program's path.
void SetArguments(int argc, char** argv);

// argv[0] as main() received it ("" before SetArguments).
const char* ProgramArgument0();

// Where the console's bytes go and come from in place of standard output
// and standard input: raw code page 850 both ways, with no terminal and no
// conversion. write takes the bytes of one flush; read gives the next byte,
// or -1 at the end of the input. write_error takes what goes to standard
// error (ConUseErrorStream); left nullptr, write takes that too, in the order
// it was written. A member left nullptr keeps its standard stream, with the
// terminal and the conversion.
struct ConsoleStreams {
  void (*write)(const char* bytes, size_t count);
  int (*read)();
  void (*write_error)(const char* bytes, size_t count);
};
// Flushes what the console holds and uses streams from now on (they must
// outlive their use). nullptr returns to the standard streams and starts
// the console afresh: cursor column 1, no pending key, the terminal and the
// locale's character set looked at again.
void SetConsoleStreams(const ConsoleStreams* streams);

// The heap calls, with the arguments and answers of platform/heap.h.
struct HeapLayer {
  void* (*alloc)(uint16_t size);
  void (*free)(void* block, uint16_t size);  // never called with nullptr
  uint16_t (*largest_block)();
  uint32_t (*total_free)();
};
// The C library's heap.
const HeapLayer& HostHeap();
// Sends the heap calls to layer from now on (nullptr: to the host's heap
// again). Blocks taken before the change are freed through the layer then
// in place, so a layer hands the blocks of the host's heap back to it.
void SetHeapLayer(const HeapLayer* layer);

}  // namespace platform::posix
