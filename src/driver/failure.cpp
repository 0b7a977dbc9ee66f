#include "driver/failure.h"

namespace morvex {}  // namespace morvex
