// Writing texts to the console (code page 850, through the one console writer).
#pragma once

#include <stdint.h>

#include "support/text.h"

namespace morvex {

void WriteText(const Text& t);
void WriteChars(const char* s);
void WriteNewLine();
uint8_t CursorColumn();

}  // namespace morvex
