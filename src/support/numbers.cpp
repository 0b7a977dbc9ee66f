#include "support/numbers.h"

namespace morvex {

Text ByteToDecimal(uint8_t v) { return WordToDecimal(v); }

Text WordToDecimal(uint16_t v) {
  uint8_t digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<uint8_t>('0' + v % 10);
    v = static_cast<uint16_t>(v / 10);
  } while (v != 0);
  Text t;
  while (n > 0) t.Append(digits[--n]);
  return t;
}

}  // namespace morvex
