// Ending a run with a text, and the texts of failed disk and file calls.
// Every failure of the program ends here; nothing is retried or undone.
#pragma once

#include <stdint.h>

#include "disk/bios_disk.h"
#include "nls/messages.h"
#include "support/files.h"
#include "support/text.h"

namespace morvex {

// Starts on a fresh line; writes the text (when not empty) and a line end.
[[noreturn]] void Fail(uint8_t code, const Text& text);
// Message 37080, ": " and message n with "%s" replaced by the detail.
[[noreturn]] void FailMsg(uint8_t code, MessageId n, const Text& detail);
// Writes the text and a line end where the cursor stands.
[[noreturn]] void Abort(uint8_t code, const Text& text);
void WriteTextLine(const Text& text);
Text DiskErrorText(uint8_t drive, DiskStatus status);
Text FileErrorText(const Text& name, FileResult code);

}  // namespace morvex
