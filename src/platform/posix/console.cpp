// The console on a POSIX host: one buffered writer to standard output that
// tracks the cursor column; keys are the bytes of standard input.
#include "platform/console.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "platform/posix/posix_host.h"

namespace platform {

namespace {

struct ConsoleState {
  std::string out;      // not yet written
  uint8_t column = 1;
  bool capturing = false;
  std::string captured;
  bool input_given = false;
  std::string input;
  size_t input_pos = 0;
};

ConsoleState& State() {
  static ConsoleState s;
  return s;
}

void Emit(uint8_t c) {
  ConsoleState& s = State();
  s.out.push_back(static_cast<char>(c));
  if (c == '\n' || c == '\r') {
    s.column = 1;
  } else if (c == 8) {
    if (s.column > 1) --s.column;
  } else if (s.column < 255) {
    ++s.column;
  }
  if (s.out.size() >= 4096) ConFlush();
}

int ReadByte() {
  ConsoleState& s = State();
  if (s.input_given) {
    if (s.input_pos >= s.input.size()) return -1;
    return static_cast<uint8_t>(s.input[s.input_pos++]);
  }
  uint8_t b;
  ssize_t n;
  do {
    n = read(0, &b, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1 ? b : -1;
}

}  // namespace

void ConWrite(const uint8_t* text, uint16_t count) {
  for (uint16_t i = 0; i < count; ++i) Emit(text[i]);
}

void ConNewLine() { Emit('\n'); }

uint8_t ConColumn() { return State().column; }

void ConGotoColumn(uint8_t x) {
  while (State().column > x && State().column > 1) Emit(8);
}

int ConReadKey() {
  ConFlush();
  return ReadByte();
}

bool ConKeyPressed() { return false; }

bool ConReadLine(uint8_t* line, uint8_t* count, uint8_t max) {
  ConFlush();
  *count = 0;
  int c = ReadByte();
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    if (c != '\r' && *count < max) line[(*count)++] = static_cast<uint8_t>(c);
    c = ReadByte();
  }
  State().column = 1;
  return true;
}

void ConFlush() {
  ConsoleState& s = State();
  if (s.out.empty()) return;
  if (s.capturing) {
    s.captured += s.out;
  } else {
    size_t done = 0;
    while (done < s.out.size()) {
      ssize_t n = write(1, s.out.data() + done, s.out.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  s.out.clear();
}

namespace posix {

void ConsoleCaptureStart() {
  ConFlush();
  State().capturing = true;
  State().captured.clear();
}

std::string ConsoleCaptureTake() {
  ConFlush();
  std::string r;
  r.swap(State().captured);
  return r;
}

void ConsoleSetInput(const std::string& keys) {
  State().input_given = true;
  State().input = keys;
  State().input_pos = 0;
}

void ConsoleReset() {
  ConFlush();
  ConsoleState& s = State();
  s.capturing = false;
  s.captured.clear();
  s.input_given = false;
  s.input.clear();
  s.input_pos = 0;
  s.column = 1;
}

}  // namespace posix
}  // namespace platform
