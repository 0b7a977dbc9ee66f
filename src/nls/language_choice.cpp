#include "nls/language_choice.h"

namespace morvex {}  // namespace morvex
