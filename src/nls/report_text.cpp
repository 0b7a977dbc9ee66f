/*
 * Builds report texts from messages and numbers, and writes hex dumps to the console. HexDump
 * splits its buffer into rows for HexDumpRow and looks at the keyboard after each one. The first
 * row therefore appears even if Escape is already waiting.
 */
#include "nls/report_text.h"

#include "nls/catalogue.h"
#include "nls/date_time.h"
#include "platform/console.h"
#include "support/console_text.h"
#include "support/numbers.h"
#include "support/scanning.h"

namespace morvex {

namespace {

constexpr int kEscape = 0x1B;
constexpr int kRowBytes = 16;
constexpr int kRowWidth = 67;
constexpr int kCharColumn = 52;  // the character of byte 0

// True when Escape was pressed; any other waiting key is read and dropped.
bool EscapePressed() {
  if (!platform::ConKeyPressed()) return false;
  int key = platform::ConReadKey();
  if (key == 0) platform::ConReadKey();  // the second code of an extended key
  return key == kEscape;
}

}  // namespace

Text CountText(uint16_t n, MessageId singular, MessageId plural) {
  return GroupThousands(WordToDecimal(n)) + " " + MessageText(n == 1 ? singular : plural);
}

Text WarningText(MessageId id) { return MessageText(kMsgWarning) + MessageText(id); }

Text PackedTimeText(uint32_t packed) {
  return FormatDateTime(UnpackDosDateTime(static_cast<uint16_t>(packed >> 16),
                                          static_cast<uint16_t>(packed & 0xFFFF)));
}

void HexDump(const uint8_t* buffer, uint16_t length) {
  // The offset is wider than length because 16 bits would wrap from 65520 to 0 and never reach a
  // length of 65535.
  for (uint32_t offset = 0; offset < length; offset += kRowBytes) {
    uint32_t count = length - offset;
    if (count > kRowBytes) count = kRowBytes;
    HexDumpRow(buffer + offset, static_cast<uint8_t>(count));
    if (EscapePressed()) return;
  }
}

void HexDumpRow(const uint8_t* row, uint8_t count) {
  Text line = Replicate(kRowWidth, ' ');
  line.Set(25, '-');
  for (int k = 0; k < count && k < kRowBytes; ++k) {
    Text hex = ByteToHex(row[k]);
    // Columns count from 1, and the second eight bytes move right by 2 to clear the dash in column
    // 25: byte 7 starts at 22, byte 8 at 27.
    int column = 3 * k + 2 * (k / 8) + 1;
    line.Set(column, hex.At(1));
    line.Set(column + 1, hex.At(2));
    line.Set(kCharColumn + k, row[k] < 0x20 ? '.' : row[k]);
  }
  WriteText(line);
  WriteNewLine();
}

}  // namespace morvex
