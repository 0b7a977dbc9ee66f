// The console text driver: all output of the program goes through here.
// Texts are code page 850; the host converts them for its terminal.
#pragma once

#include <stdint.h>

namespace platform {

// Start-up: prepares the console (on a host, the restoring of the keyboard
// when the program ends). Cheap; calling it again does nothing.
void ConOpen();

// Writes count characters at the cursor. "\n" (0Ah) ends a line: the next
// character goes to column 1. A carriage return (0Dh) also moves to column 1.
void ConWrite(const uint8_t* text, uint16_t count);
// Writes a line end.
void ConNewLine();
// The cursor column, 1 for the first column.
uint8_t ConColumn();
// Puts the cursor back to column x of the current line (x <= ConColumn()).
void ConGotoColumn(uint8_t x);
// Reads one key without echo. 0..255 is a character; an extended key (cursor
// or function key) is 0 followed by its second code on the next call.
// -1 when no key can come any more (end of input).
int ConReadKey();
// True when a key is waiting at a terminal. Never consumes piped input.
bool ConKeyPressed();
// Reads one line of at most max characters, without the line end. False at
// the end of input when nothing was read. Afterwards the cursor stands in
// column 1 of the next line.
bool ConReadLine(uint8_t* line, uint8_t* count, uint8_t max);
// Where the following writes go: false, the run's output (standard output);
// true, what the program says about the run itself: errors, warnings and
// questions (standard error). A host with one console (DOS) writes both to
// it. A switch hands on what was written before, and ends the line of the
// stream left when its cursor stands past column 1, so that a terminal that
// shows both streams keeps them on lines of their own. Each stream has its
// own cursor column.
void ConUseErrorStream(bool error);
// Writes count bytes to standard output as they are, without any
// conversion (the data of an item sent there), after what the console held
// for it. False when they could not all be written.
bool ConWriteData(const uint8_t* data, uint16_t count);
// Hands everything written so far to the terminal.
void ConFlush();
// True once output could not be written (a closed pipe, a full disk, an
// I/O error); flushes first.
bool ConOutputLost();

}  // namespace platform
