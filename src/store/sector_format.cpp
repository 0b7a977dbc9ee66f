#include "store/sector_format.h"

#include "support/numbers.h"

namespace morvex {

Text VersionText(uint8_t version) {
  Text t = ByteToDecimal(static_cast<uint8_t>(version >> 4));
  t.Append('.');
  t.Append(ByteToDecimal(static_cast<uint8_t>(version & 0x07)));
  return t;
}

}  // namespace morvex
