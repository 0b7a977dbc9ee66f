// Writing texts to the console (code page 850, through the one console writer).
#pragma once

#include <stdint.h>

#include "support/text.h"

namespace morvex {

// Writes to the console where the cursor stands. Output that cannot be
// written is the console's matter; these never end the run.
void WriteText(const Text& t);
void WriteChars(const char* s);  // a NUL-terminated text
// Ends the line: the cursor goes to column 1 of the next one.
void WriteNewLine();
// The cursor column, 1 at the start of a line.
uint8_t CursorColumn();

}  // namespace morvex
