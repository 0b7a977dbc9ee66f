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
// Ends the run with code when a drive cannot be used: Abort with
// DiskErrorText, then the notes of WriteDiskNotes once UseDiskNotes has run.
[[noreturn]] void AbortDisk(uint8_t code, uint8_t drive, uint8_t status);
// Fail with DiskErrorText and the same notes: a disk call that failed in the
// middle of an action (a write to a read-only image says which and why).
[[noreturn]] void FailDisk(uint8_t code, uint8_t drive, uint8_t status);
// Why the drive cannot be used, as far as the host knows (BiosFailureNote),
// one note a line: the file or device tried and why it failed, and the
// profile and key that mapped it (its DISKhh line, read again); or the
// profiles read when none maps the drive. Nothing when the host knows
// nothing more.
void WriteDiskNotes(uint8_t drive);
// Lets AbortDisk write the notes. Only a host whose profiles map drives to
// files has them, and calls this (the DOS program, whose drives are the
// BIOS's own, goes without them and their code).
void UseDiskNotes();
// Writes the text, with its first "%s" the detail, which is never cut (a
// long path); no line end.
void WriteMessage(const Text& text, const Text& detail);
// From now on the console writes to the errors' stream (standard error on a
// host that has one); Fail, FailMsg and Abort begin with it.
void StartErrorText();
// Back from the errors' stream to the run's output (EndErrorText): that is
// standard output until SendOutputToErrors, the errors' stream after it.
void EndErrorText();
// What the run writes from now on is for the person, not for a script: the
// progress and the result line of an action that changes the disk or a
// file. Standard output then carries nothing more of the console's.
void SendOutputToErrors();
// A warning: message 7110, then the text with its first "%s" the detail, on
// the errors' stream; then back to the output's. The run goes on.
void WriteWarning(const Text& text, const Text& detail);
// The text of a failed file call: message 45779 with the code, the name and,
// when the language file has one, ": " and the message numbered code + 255.
// Never ends the run.
[[nodiscard]] Text FileErrorText(const Text& name, FileResult code);

}  // namespace morvex
