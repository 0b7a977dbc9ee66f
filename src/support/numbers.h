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

using CharPredicate = bool (*)(uint8_t c);

uint8_t UpCaseAscii(uint8_t c);
uint8_t UpCaseNational(uint8_t c);
Text MapChars(const Text& t, uint8_t (*fn)(uint8_t));
Text UpCaseAsciiText(const Text& t);
Text UpCaseNationalText(const Text& t);

bool IsWhiteSpace(uint8_t c);  // 9..13 and 32
bool IsBlank(uint8_t c);       // 32 and 9
bool IsLetter(uint8_t c);      // A..Z, a..z
bool IsLetterOrDigit(uint8_t c);
bool IsRadixDigit(uint8_t c, uint8_t radix);

// A radix code 1..4, or 0; moves pos onto the first digit past a radix letter.
uint8_t DetectRadix(const Text& t, int* pos, uint8_t default_radix);
// The digit class is IsRadixDigit of the radix.
bool CheckDigitsAgainstLimit(const Text& t, const Text& limit, uint8_t radix);
bool CheckWordText(const Text& t, uint8_t radix);
bool CheckByteText(const Text& t, uint8_t radix);
uint16_t WordFromText(const Text& t, uint8_t radix);
uint8_t ByteFromText(const Text& t, uint8_t radix);

Text WordToDecimal(uint16_t v);
Text ByteToDecimal(uint8_t v);
Text WordToHex(uint16_t v);       // exactly 4 digits
Text WordToHexShort(uint16_t v);  // no leading zeros
Text ByteToHex(uint8_t v);        // exactly 2 digits
// The digits with the country's thousands separator between groups of three.
Text GroupThousands(const Text& digits);

}  // namespace morvex
