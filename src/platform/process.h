// The process: its command tail and its end.
#pragma once

#include <stdint.h>

namespace platform {

// The command tail: the text after the program's name, without the closing
// carriage return (on POSIX: the arguments joined with single blanks).
// Copies at most max bytes into tail and sets count; the result is the full
// length, which is larger than max when the tail did not fit.
uint16_t ProcessCommandTail(uint8_t* tail, uint8_t* count, uint8_t max);

// Ends the process with the 8-bit exit code. The console is flushed first.
[[noreturn]] void ProcessExit(uint8_t code);
// From here on the files the run opens by name are named by the person who
// called the program: a host where the program runs for another user (as
// root under sudo, for the user that SUDO_UID names) opens them with that
// user's rights until the run ends. False when those rights could not be
// taken on (the run must then end). Nothing to do on DOS.
[[nodiscard]] bool ProcessActForCaller();

}  // namespace platform
