#include "support/numbers.h"

#include "support/country.h"

namespace morvex {

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

// The national letters of code page 850 that upper-casing maps, lower member
// first; searched in this order.
const uint8_t kNationalLower[] = {0x84, 0xA0, 0x85, 0x83, 0x86, 0x87, 0x91, 0x82, 0x8A, 0x88, 0xA1,
                                  0x8D, 0x8C, 0xA4, 0x94, 0xA2, 0x95, 0x93, 0x81, 0xA3, 0x97, 0x96};
const uint8_t kNationalUpper[] = {0x8E, 0xB5, 0xB7, 0xB6, 0x8F, 0x80, 0x92, 0x90, 0xD4, 0xD2, 0xD6,
                                  0xDE, 0xD7, 0xA5, 0x99, 0xE0, 0xE3, 0xE2, 0x9A, 0xE9, 0xEB, 0xEA};
static_assert(sizeof(kNationalLower) == 22 && sizeof(kNationalUpper) == 22);

// Per radix code 1..4: the radix letter, the base and the limit texts.
struct RadixInfo {
  uint8_t letter;
  uint8_t base;
  const char* word_limit;
  const char* byte_limit;
};
const RadixInfo kRadixes[] = {
    {'z', 10, "65535", "255"},
    {'x', 16, "FFFF", "FF"},
    {'w', 2, "1111111111111111", "11111111"},
    // The 8-bit octal limit "3FF" admits exactly the octal values up to 377,
    // since every digit is already 0..7 when it is compared.
    {'o', 8, "177777", "3FF"},
};

const RadixInfo* Info(uint8_t radix) {
  if (radix < RadixDecimal || radix > RadixOctal) return nullptr;
  return &kRadixes[radix - 1];
}

uint8_t DigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return 0;
}

Text TrimWhiteSpace(const Text& t) {
  int first = 1;
  int last = t.Length();
  while (first <= last && IsWhiteSpace(t.At(first))) ++first;
  while (last >= first && IsWhiteSpace(t.At(last))) --last;
  return t.Sub(first, last - first + 1);
}

bool CheckAgainst(const Text& t, uint8_t radix, bool word) {
  const RadixInfo* info = Info(radix);
  if (info == nullptr) return false;
  return CheckDigitsAgainstLimit(t, word ? info->word_limit : info->byte_limit, radix);
}

uint16_t ValueOf(const Text& t, uint8_t radix) {
  const RadixInfo* info = Info(radix);
  if (info == nullptr) return 0;
  Text digits = TrimWhiteSpace(t);
  uint16_t value = 0;
  for (int i = 1; i <= digits.Length(); ++i) {
    value = static_cast<uint16_t>(value * info->base + DigitValue(digits.At(i)));
  }
  return value;
}

}  // namespace

uint8_t UpCaseNational(uint8_t c) {
  if (c >= 'a' && c <= 'z') return UpCaseAscii(c);
  for (size_t i = 0; i < sizeof(kNationalLower); ++i) {
    if (kNationalLower[i] == c) return kNationalUpper[i];
  }
  return c;
}

Text MapChars(const Text& t, uint8_t (*fn)(uint8_t)) {
  Text out = t;
  for (int i = 1; i <= out.Length(); ++i) out.Set(i, fn(out.At(i)));
  return out;
}

Text UpCaseAsciiText(const Text& t) { return MapChars(t, UpCaseAscii); }

Text UpCaseNationalText(const Text& t) { return MapChars(t, UpCaseNational); }

bool IsWhiteSpace(uint8_t c) { return (c >= 9 && c <= 13) || c == ' '; }

bool IsLetter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsLetterOrDigit(uint8_t c) { return IsLetter(c) || (c >= '0' && c <= '9'); }

bool IsRadixDigit(uint8_t c, uint8_t radix) {
  switch (radix) {
    case RadixDecimal:
      return c >= '0' && c <= '9';
    case RadixHex:
      return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    case RadixBinary:
      return c == '0' || c == '1';
    case RadixOctal:
      return c >= '0' && c <= '7';
    default:
      return false;
  }
}

uint8_t DetectRadix(const Text& t, int* pos, uint8_t default_radix) {
  if (*pos < 1 || *pos > t.Length()) return 0;
  uint8_t c = t.At(*pos);
  uint8_t radix = default_radix;
  int digit_pos = *pos;
  for (uint8_t r = RadixDecimal; r <= RadixOctal; ++r) {
    if (kRadixes[r - 1].letter == c) {
      radix = r;
      digit_pos = *pos + 1;
      break;
    }
  }
  if (digit_pos > t.Length() || !IsRadixDigit(t.At(digit_pos), radix)) return 0;
  *pos = digit_pos;
  return radix;
}

bool CheckDigitsAgainstLimit(const Text& t, const Text& limit, uint8_t radix) {
  Text d = TrimWhiteSpace(t);
  if (d.Empty()) return false;
  int first = 1;
  while (first <= d.Length() && d.At(first) == '0') ++first;
  if (first > d.Length()) return true;
  d = d.From(first);
  if (d.Length() > limit.Length()) return false;
  for (int i = 1; i <= d.Length(); ++i) {
    if (!IsRadixDigit(d.At(i), radix)) return false;
  }
  if (d.Length() < limit.Length()) return true;
  for (int i = 1; i <= d.Length(); ++i) {
    uint8_t c = UpCaseAscii(d.At(i));
    if (c > limit.At(i)) return false;
    if (c < limit.At(i)) return true;
  }
  return true;
}

bool CheckWordText(const Text& t, uint8_t radix) { return CheckAgainst(t, radix, true); }

bool CheckByteText(const Text& t, uint8_t radix) { return CheckAgainst(t, radix, false); }

uint16_t WordFromText(const Text& t, uint8_t radix) { return ValueOf(t, radix); }

uint8_t ByteFromText(const Text& t, uint8_t radix) {
  return static_cast<uint8_t>(ValueOf(t, radix) & 0xFF);
}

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

Text WordToHex(uint16_t v) {
  Text t;
  for (int shift = 12; shift >= 0; shift -= 4) t.Append(kHexDigits[(v >> shift) & 0xF]);
  return t;
}

Text WordToHexShort(uint16_t v) {
  Text t;
  for (int shift = 12; shift >= 0; shift -= 4) {
    int nibble = (v >> shift) & 0xF;
    if (nibble != 0 || !t.Empty() || shift == 0) t.Append(kHexDigits[nibble]);
  }
  return t;
}

Text ByteToHex(uint8_t v) {
  Text t;
  t.Append(kHexDigits[v >> 4]);
  t.Append(kHexDigits[v & 0xF]);
  return t;
}

Text GroupThousands(const Text& digits) {
  Text t = digits;
  if (t.Length() <= 3) return t;
  Text separator = Text::Char(CountryFormats().ThousandSeparator);
  for (int p = t.Length() + 1 - 3; p > 1; p -= 3) t.Insert(separator, p);
  return t;
}

}  // namespace morvex
