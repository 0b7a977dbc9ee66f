/*
 * The hooks are process-wide and null until installed; the code passes through the check before
 * the handler or the process exit sees it.
 */
#include "run/end_run.h"

#include "platform/console.h"
#include "platform/process.h"

namespace morvex {

namespace {
ExitHandler g_exit_handler = nullptr;
EndRunCheck g_end_check = nullptr;
}  // namespace

void SetExitHandler(ExitHandler handler) { g_exit_handler = handler; }

void SetEndRunCheck(EndRunCheck check) { g_end_check = check; }

void EndOutputRun(uint8_t error_code) { EndRun(platform::ConOutputLost() ? error_code : 0); }

void EndRun(uint8_t code) {
  if (g_end_check != nullptr) code = g_end_check(code);
  platform::ConFlush();
  // Flushed before this, since a handler that jumps away never reaches the flush in ProcessExit.
  if (g_exit_handler != nullptr) g_exit_handler(code);
  platform::ProcessExit(code);
}

}  // namespace morvex
