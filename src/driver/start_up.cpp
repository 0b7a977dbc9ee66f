#include "driver/main_program.h"

namespace morvex {

void StartUp() {}

}  // namespace morvex
