#include "support/scanning.h"

namespace morvex {

Text Replicate(int count, uint8_t c) {
  Text t;
  for (int i = 0; i < count && i < kTextMax; ++i) t.Append(c);
  return t;
}

}  // namespace morvex
