// The console on DOS. Output goes to standard output (handle 1) through a
// small buffer, so that it can be redirected like any DOS program's; a line
// end becomes CR LF. Texts are code page 850, the console's own: nothing is
// converted.
//
// The cursor column comes from the BIOS (INT 10h function 03h) while
// standard output is the console, and is counted from what was written when
// it is redirected. Keys come from the BIOS keyboard (INT 16h) while
// standard input is the console; from a redirected standard input they are
// its bytes, read through DOS, which tells the end of the input.
#include "platform/console.h"

#include "platform/dos/interrupts.h"

namespace platform {

namespace {

using dos::Regs;

constexpr uint16_t kDeviceBit = 0x0080;
constexpr uint16_t kConsoleInput = 0x0001;
constexpr uint16_t kConsoleOutput = 0x0002;

struct ConsoleState {
  bool opened;
  bool console_in;   // standard input is the console device
  bool console_out;  // standard output is the console device
  uint8_t column;    // counted column while output is redirected
  int pending_key;   // second code of an extended key, or -1 (set at open)
  uint16_t fill;
  uint8_t out[128];
};

ConsoleState g_con;

// Whether the handle is the console device, by IOCTL function 00h.
bool IsConsole(uint16_t handle, uint16_t bit) {
  Regs r = {0x4400, handle, 0, 0, 0, 0};
  if (!dos::Dos(&r)) return false;
  return (r.dx & kDeviceBit) != 0 && (r.dx & bit) != 0;
}

uint8_t BiosColumn() {
  Regs page = {0x0F00, 0, 0, 0, 0, 0};  // the active display page in BH
  (void)morvex_int10(&page);
  Regs r = {0x0300, static_cast<uint16_t>(page.bx & 0xFF00), 0, 0, 0, 0};
  (void)morvex_int10(&r);
  return static_cast<uint8_t>((r.dx & 0xFF) + 1);
}

void Emit(uint8_t c) {
  if (g_con.fill == sizeof g_con.out) ConFlush();
  g_con.out[g_con.fill++] = c;
  if (c == '\n' || c == '\r') {
    g_con.column = 1;
  } else if (c == 8) {
    if (g_con.column > 1) --g_con.column;
  } else if (c == 9) {
    uint16_t next = static_cast<uint16_t>(((g_con.column - 1) / 8 + 1) * 8 + 1);
    g_con.column = static_cast<uint8_t>(next > 255 ? 255 : next);
  } else if (c != 7 && g_con.column < 255) {
    ++g_con.column;
  }
}

// One byte of redirected standard input, or -1 at its end.
int ReadInputByte() {
  uint8_t b = 0;
  Regs r = {0x3F00, 0, 1, dos::Offset(&b), 0, 0};
  if (!dos::Dos(&r) || r.ax == 0) return -1;
  return b;
}

}  // namespace

void ConOpen() {
  if (g_con.opened) return;
  g_con.opened = true;
  g_con.pending_key = -1;
  g_con.console_in = IsConsole(0, kConsoleInput);
  g_con.console_out = IsConsole(1, kConsoleOutput);
  g_con.column = g_con.console_out ? BiosColumn() : 1;
}

void ConWrite(const uint8_t* text, uint16_t count) {
  ConOpen();
  for (uint16_t i = 0; i < count; ++i) {
    if (text[i] == '\n') Emit('\r');
    Emit(text[i]);
  }
}

void ConNewLine() {
  static const uint8_t kLineEnd = '\n';
  ConWrite(&kLineEnd, 1);
}

uint8_t ConColumn() {
  ConOpen();
  if (!g_con.console_out) return g_con.column;
  ConFlush();
  return BiosColumn();
}

void ConGotoColumn(uint8_t x) {
  uint8_t column = ConColumn();
  while (column > x && column > 1) {
    Emit(8);
    --column;
  }
}

int ConReadKey() {
  ConOpen();
  ConFlush();
  if (g_con.pending_key >= 0) {
    int k = g_con.pending_key;
    g_con.pending_key = -1;
    return k;
  }
  if (!g_con.console_in) return ReadInputByte();
  Regs r = {0x0000, 0, 0, 0, 0, 0};
  (void)morvex_int16(&r);
  uint8_t c = static_cast<uint8_t>(r.ax);
  if (c == 0) g_con.pending_key = r.ax >> 8;  // an extended key: its scan code follows
  return c;
}

bool ConKeyPressed() {
  ConOpen();
  if (g_con.pending_key >= 0) return true;
  if (!g_con.console_in) return false;
  ConFlush();
  Regs r = {0x0100, 0, 0, 0, 0, 0};
  return (morvex_int16(&r) & dos::kZeroFlag) == 0;
}

bool ConReadLine(uint8_t* line, uint8_t* count, uint8_t max) {
  ConOpen();
  ConFlush();
  g_con.pending_key = -1;
  *count = 0;
  if (g_con.console_in) {
    // Function 0Ah: the size byte counts the closing carriage return.
    if (max > 254) max = 254;
    uint8_t buffer[2 + 255];
    buffer[0] = static_cast<uint8_t>(max + 1);
    buffer[1] = 0;
    Regs r = {0x0A00, 0, 0, dos::Offset(buffer), 0, 0};
    (void)dos::Dos(&r);
    for (uint8_t i = 0; i < buffer[1]; ++i) line[i] = buffer[2 + i];
    *count = buffer[1];
    // DOS echoed the carriage return; the line feed takes the cursor down.
    g_con.column = 1;
    ConNewLine();
    ConFlush();
    return true;
  }
  int c = ReadInputByte();
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    if (c != '\r' && *count < max) line[(*count)++] = static_cast<uint8_t>(c);
    c = ReadInputByte();
  }
  // Redirected input is not shown: end the line here, as a typed line ends.
  ConNewLine();
  return true;
}

bool g_output_lost = false;

// One console for everything, as the program has always had on DOS.
void ConUseErrorStream(bool) {}

void ConFlush() {
  if (g_con.fill == 0) return;
  Regs r = {0x4000, 1, g_con.fill, dos::Offset(g_con.out), 0, 0};
  if (!dos::Dos(&r) || r.ax != g_con.fill) g_output_lost = true;
  g_con.fill = 0;
}

// The one console takes the data as it takes every text.
bool ConWriteData(const uint8_t* data, uint16_t count) {
  ConWrite(data, count);
  ConFlush();
  return !g_output_lost;
}

bool ConOutputLost() {
  ConFlush();
  return g_output_lost;
}

}  // namespace platform
