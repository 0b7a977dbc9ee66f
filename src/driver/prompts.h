// Console questions.
#pragma once

#include <stdint.h>

#include "support/text.h"

namespace morvex {

// The accepted key. At the end of input the answer is the second letter
// (no), so that a script without BATCH never hangs.
uint8_t Ask(const Text& prompt, const Text& letters, bool upper_case, bool echo);
// Returns on yes; ends the run with code on no.
void Confirm(const Text& question, uint8_t code);
Text OnOffText(bool on);

}  // namespace morvex
