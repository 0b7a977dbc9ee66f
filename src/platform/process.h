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

}  // namespace platform
