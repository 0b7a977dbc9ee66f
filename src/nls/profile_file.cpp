#include "nls/profile_file.h"

namespace morvex {}  // namespace morvex
