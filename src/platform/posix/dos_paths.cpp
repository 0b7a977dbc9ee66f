// The host's rule for absolute paths.
#include "platform/dos_files.h"

namespace platform {

// A drive prefix such as C: has no meaning on this host; only a leading
// separator (either one: the file layer turns \ into /) makes a path absolute.
bool DosPathIsAbsolute(const uint8_t* path, uint8_t count) {
  return count > 0 && (path[0] == '/' || path[0] == '\\');
}

}  // namespace platform
