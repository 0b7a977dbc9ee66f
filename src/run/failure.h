// The failure operations: a text on the console and the end of the run with
// an exit code. Every failure of the program ends here; nothing is retried
// or undone. They need the message lookup, so they sit above nls; the disk,
// store and driver layers call them to end the run where a failure is met.
#pragma once

#include <stdint.h>

#include "nls/messages.h"
#include "support/files.h"
#include "support/text.h"

namespace morvex {

// Ends the run with code: starts a fresh line when the cursor is not at
// column 1, then writes the text (when not empty) and a line end.
[[noreturn]] void Fail(uint8_t code, const Text& text);
// Ends the run through Fail with message 37080, ": " and message n, whose
// "%s" the detail replaces (an empty detail leaves "%s" as it is).
[[noreturn]] void FailMsg(uint8_t code, MessageId n, const Text& detail);
// Ends the run with code: writes the text and a line end where the cursor
// stands (no fresh line first, unlike Fail).
[[noreturn]] void Abort(uint8_t code, const Text& text);
// The text of a failed disk call: message 36412 with the status in decimal,
// the drive number, ": " and the message numbered like the status (the BIOS
// status byte, DiskStatus). Never ends the run.
[[nodiscard]] Text DiskErrorText(uint8_t drive, uint8_t status);
// The text of a failed file call: message 45779 with the code, the name and,
// when the language file has one, ": " and the message numbered code + 255.
// Never ends the run.
[[nodiscard]] Text FileErrorText(const Text& name, FileResult code);

}  // namespace morvex
