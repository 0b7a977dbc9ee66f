// Writing texts to the console, and the one exit routine of the run.
#pragma once

#include <stdint.h>

#include "support/text.h"

namespace morvex {

void WriteText(const Text& t);
void WriteChars(const char* s);
void WriteNewLine();
uint8_t CursorColumn();

// Every end of the run comes here: the console is flushed and the process
// ends with the code. A test may install a handler, which is called instead
// of ending the process; it must not return (it may longjmp back).
using ExitHandler = void (*)(uint8_t code);
void SetExitHandler(ExitHandler handler);
[[noreturn]] void EndRun(uint8_t code);

}  // namespace morvex
