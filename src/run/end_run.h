// The one exit routine: every end of the run, wherever it is met, comes
// through EndRun.
#pragma once

#include <stdint.h>

namespace morvex {

// Called by EndRun instead of ending the process (tests, fuzz targets). It
// must not return; it may longjmp back to where the run began. That is safe
// only because the core's objects on the stack (Text and the records that
// hold it) have no destructors to skip.
using ExitHandler = void (*)(uint8_t code);

// Installs handler (nullptr: the real exit again). Gives nothing back.
void SetExitHandler(ExitHandler handler);

// Called by EndRun first with the code the run is to end with; answers the
// code it ends with. The host's writes that are still held back are made
// there, so that a failure among them is reported and fails the run. It must
// not end the run itself.
using EndRunCheck = uint8_t (*)(uint8_t code);
// Installs check (nullptr: none).
void SetEndRunCheck(EndRunCheck check);

// Runs the end-of-run check, flushes the console and ends the process with
// the 8-bit code; with a handler installed, calls it instead. Never returns: should the handler
// return, the process ends as without one.
[[noreturn]] void EndRun(uint8_t code);

// The end of a run whose output is its whole result (SHOW, the help,
// --version): EndRun with 0 when all of it could be written, else with
// error_code.
[[noreturn]] void EndOutputRun(uint8_t error_code);

}  // namespace morvex
