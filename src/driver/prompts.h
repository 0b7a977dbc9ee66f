// Console questions.
#pragma once

#include <stdint.h>

#include "nls/messages.h"
#include "support/text.h"

namespace morvex {

// The accepted key. At the end of input the answer is the second letter
// (no), so that a script without BATCH never hangs. The question and its
// echo go to the errors' stream (StartErrorText), which stays chosen.
uint8_t Ask(const Text& prompt, const Text& letters, bool upper_case, bool echo);
// Returns on yes, the console writing to the output again; ends the run
// with code on no.
void Confirm(const Text& question, uint8_t code);
// "(Y/N)": the two answer letters of message 14283 with "/" between them.
[[nodiscard]] Text YesNoHint();
// first, message id, second and the YesNoHint: the text of a question.
[[nodiscard]] Text QuestionText(const Text& first, MessageId id, const Text& second);
// "ON" or "OFF".
[[nodiscard]] Text OnOffText(bool on);

}  // namespace morvex
