#include "disk/bios_disk.h"

namespace morvex {}  // namespace morvex
