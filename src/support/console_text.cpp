#include "support/console_text.h"

#include "platform/console.h"

namespace morvex {

void WriteText(const Text& t) { platform::ConWrite(t.Bytes(), static_cast<uint16_t>(t.Length())); }

void WriteChars(const char* s) {
  uint16_t n = 0;
  while (s[n] != '\0') ++n;
  platform::ConWrite(reinterpret_cast<const uint8_t*>(s), n);
}

void WriteNewLine() { platform::ConNewLine(); }

uint8_t CursorColumn() { return platform::ConColumn(); }

}  // namespace morvex
