// Byte lists and escapes: ParseByteList, ReadToken and DecodeEscape over
// any text with any separators and default radix. A list is empty or holds
// at most 255 entries; the token reader always moves forward and stops
// where the stop test says; an escape consumes at least one character.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_support.h"
#include "support/scanning.h"

namespace {

bool AtStopChar(const morvex::Text& t, int pos) { return t.At(pos) == ','; }

}  // namespace

// Input: list separator, range separator, default radix (taken mod 6, so
// that also the invalid codes 0 and 5 come through), then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  uint8_t list_sep = in.Byte();
  uint8_t range_sep = in.Byte();
  uint8_t radix = in.Byte() % 6;
  std::string rest = in.Rest();
  morvex::Text t = fuzz::TextOf(rest);

  FUZZ_CHECK(fuzz::Caught([&] {
    morvex::SectorList list = morvex::ParseByteList(t, list_sep, radix, range_sep);
    FUZZ_CHECK(list.Length() <= 255);

    // Tokens up to each unescaped ",": every call moves on, and stops on a
    // "," or at the end.
    int pos = 1;
    while (pos <= t.Length()) {
      int before = pos;
      morvex::ReadToken(t, &pos, AtStopChar, radix);
      FUZZ_CHECK(pos <= t.Length() + 1);
      FUZZ_CHECK(pos == t.Length() + 1 || t.At(pos) == ',');
      if (pos == before) ++pos;  // on the "," itself
    }
    morvex::ReadToken(t, nullptr, nullptr, radix);

    for (int p = 1; p <= t.Length() + 1; ++p) {
      int consumed = -1;
      morvex::DecodeEscape(t, p, radix, &consumed);
      FUZZ_CHECK(p > t.Length() ? consumed == 0 : consumed >= 1);
      FUZZ_CHECK(p + consumed <= t.Length() + 1);
    }
  }));
  return 0;
}
