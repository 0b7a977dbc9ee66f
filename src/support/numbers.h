// Text and number conversion: radixes and their limits, conversions,
// character classes and upper-casing (code page 850 national letters too).
#pragma once

#include <stdint.h>

#include "support/text.h"

namespace morvex {

// Radix codes. Any other code names no radix.
constexpr uint8_t RadixDecimal = 1;  // letter "z"
constexpr uint8_t RadixHex = 2;      // letter "x"
constexpr uint8_t RadixBinary = 3;   // letter "w"
constexpr uint8_t RadixOctal = 4;    // letter "o"

// A character class: true for the characters of the class.
using CharPredicate = bool (*)(uint8_t c);

// None of these operations ends the run.

// The character upper-cased: ASCII letters only.
inline uint8_t UpCaseAscii(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}
// The character upper-cased: ASCII letters and the national letters of code
// page 850 that have a capital.
uint8_t UpCaseNational(uint8_t c);
// The text with fn applied to every character.
Text MapChars(const Text& t, uint8_t (*fn)(uint8_t));
Text UpCaseAsciiText(const Text& t);
Text UpCaseNationalText(const Text& t);

bool IsWhiteSpace(uint8_t c);                                  // 9..13 and 32
inline bool IsBlank(uint8_t c) { return c == ' ' || c == 9; }  // 32 and 9
bool IsLetter(uint8_t c);                                      // A..Z, a..z
bool IsLetterOrDigit(uint8_t c);
// True for a digit of the radix (hex digits in either case); false for
// every character when the code names no radix.
bool IsRadixDigit(uint8_t c, uint8_t radix);

// The radix of the number at *pos: the radix of a radix letter there, else
// default_radix, with *pos moved onto the first digit; 0 (pos unchanged)
// when no digit of that radix follows.
[[nodiscard]] uint8_t DetectRadix(const Text& t, int* pos, uint8_t default_radix);
// True when t, white space around it and leading zeros left out, is a
// non-empty run of digits of the radix whose value is at most limit (the
// limit's digits in that radix, upper case).
[[nodiscard]] bool CheckDigitsAgainstLimit(const Text& t, const Text& limit, uint8_t radix);
// True when t is a number of the radix that fits 16 or 8 bits.
[[nodiscard]] bool CheckWordText(const Text& t, uint8_t radix);
[[nodiscard]] bool CheckByteText(const Text& t, uint8_t radix);
// The value of the digits (white space around them left out), checked
// before with CheckWordText or CheckByteText; 0 for no radix.
uint16_t WordFromText(const Text& t, uint8_t radix);
uint8_t ByteFromText(const Text& t, uint8_t radix);

Text WordToDecimal(uint16_t v);   // no leading zeros
Text ByteToDecimal(uint8_t v);    // no leading zeros
Text WordToHex(uint16_t v);       // exactly 4 digits
Text WordToHexShort(uint16_t v);  // no leading zeros
Text ByteToHex(uint8_t v);        // exactly 2 digits
// The digits with the country's thousands separator between groups of three.
Text GroupThousands(const Text& digits);

}  // namespace morvex
