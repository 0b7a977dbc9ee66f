/*
 * Collects console output in a string and feeds key input from another, through one shared stream
 * table. Starting a capture or setting input changes a flag and reinstalls the table through
 * Apply, so the two can be switched on in either order. ConsoleReset drops both.
 */
#include "platform/console.h"

#include <string>

#include "platform/posix/posix_host.h"
#include "seams/host.h"

namespace seams {

namespace {

bool g_capturing = false;
std::string g_captured;
bool g_input_given = false;
std::string g_input;
size_t g_input_pos = 0;
platform::posix::ConsoleStreams g_streams = {nullptr, nullptr, nullptr};

void Capture(const char* bytes, size_t count) { g_captured.append(bytes, count); }

int NextKey() {
  if (g_input_pos >= g_input.size()) return -1;
  // The cast keeps a byte of 0xFF at 255, distinct from the -1 that marks the end of input.
  return static_cast<uint8_t>(g_input[g_input_pos++]);
}

void Apply() {
  platform::ConFlush();  // what was written before goes where it was meant to
  g_streams.write = g_capturing ? Capture : nullptr;
  g_streams.read = g_input_given ? NextKey : nullptr;
  platform::posix::SetConsoleStreams(&g_streams);
}

}  // namespace

void ConsoleCaptureStart() {
  g_captured.clear();
  g_capturing = true;
  Apply();
}

std::string ConsoleCaptureTake() {
  platform::ConFlush();
  std::string r;
  r.swap(g_captured);
  return r;
}

void ConsoleSetInput(const std::string& keys) {
  g_input = keys;
  g_input_pos = 0;
  g_input_given = true;
  Apply();
}

void ConsoleReset() {
  platform::posix::SetConsoleStreams(nullptr);
  g_capturing = false;
  g_captured.clear();
  g_input_given = false;
  g_input.clear();
  g_input_pos = 0;
}

}  // namespace seams
