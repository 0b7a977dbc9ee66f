#include "support/numbers.h"

#include <gtest/gtest.h>

#include <string>

#include "support/country.h"
#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;

struct CheckCase {
  const char* text;
  uint8_t radix;
  bool ok;
  uint16_t value;  // checked only when ok
};

std::ostream& operator<<(std::ostream& os, const CheckCase& c) {
  return os << "\"" << c.text << "\" radix " << int(c.radix);
}

TEST(Numbers, WordTextsAreCheckedAgainstTheLimitOfTheirRadix) {
  const CheckCase cases[] = {
      {"65535", RadixDecimal, true, 65535},
      {"65536", RadixDecimal, false, 0},
      {"65529", RadixDecimal, true, 65529},
      {"70000", RadixDecimal, false, 0},
      {"100000", RadixDecimal, false, 0},
      {"065535", RadixDecimal, true, 65535},
      {"0000000065535", RadixDecimal, true, 65535},
      {"0000000065536", RadixDecimal, false, 0},
      {"0", RadixDecimal, true, 0},
      {"0000", RadixDecimal, true, 0},
      {"", RadixDecimal, false, 0},
      {"   ", RadixDecimal, false, 0},
      {" \t12\t ", RadixDecimal, true, 12},
      {"\r\n7\v\f", RadixDecimal, true, 7},
      {"12a", RadixDecimal, false, 0},
      {"1 2", RadixDecimal, false, 0},
      {"-1", RadixDecimal, false, 0},
      {"ffff", RadixHex, true, 0xFFFF},
      {"FFFF", RadixHex, true, 0xFFFF},
      {"fFfE", RadixHex, true, 0xFFFE},
      {"10000", RadixHex, false, 0},
      {"0ffff", RadixHex, true, 0xFFFF},
      {"abc", RadixHex, true, 0xABC},
      {"fg", RadixHex, false, 0},
      {"1111111111111111", RadixBinary, true, 65535},
      {"10000000000000000", RadixBinary, false, 0},
      {"101", RadixBinary, true, 5},
      {"2", RadixBinary, false, 0},
      {"177777", RadixOctal, true, 65535},
      {"200000", RadixOctal, false, 0},
      {"8", RadixOctal, false, 0},
      {"17", RadixOctal, true, 15},
      {"1", 0, false, 0},
      {"0", 5, false, 0},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(CheckWordText(c.text, c.radix), c.ok) << c;
    if (c.ok) {
      EXPECT_EQ(WordFromText(c.text, c.radix), c.value) << c;
    }
  }
}

TEST(Numbers, ByteTextsAreCheckedAgainstTheLimitOfTheirRadix) {
  const CheckCase cases[] = {
      {"255", RadixDecimal, true, 255},      {"256", RadixDecimal, false, 0},
      {"249", RadixDecimal, true, 249},      {"300", RadixDecimal, false, 0},
      {"000255", RadixDecimal, true, 255},   {"1000", RadixDecimal, false, 0},
      {"ff", RadixHex, true, 255},           {"100", RadixHex, false, 0},
      {"377", RadixOctal, true, 255},        {"400", RadixOctal, false, 0},
      {"0377", RadixOctal, true, 255},       {"277", RadixOctal, true, 191},
      {"11111111", RadixBinary, true, 255},  {"100000000", RadixBinary, false, 0},
      {"011111111", RadixBinary, true, 255}, {" 9 ", RadixDecimal, true, 9},
  };
  for (const CheckCase& c : cases) {
    EXPECT_EQ(CheckByteText(c.text, c.radix), c.ok) << c;
    if (c.ok) {
      EXPECT_EQ(ByteFromText(c.text, c.radix), c.value) << c;
    }
  }
}

TEST(Numbers, DigitsAreComparedWithTheLimitTextByCode) {
  // Equal lengths are compared from the left, the digits upper-cased.
  EXPECT_TRUE(CheckDigitsAgainstLimit("ab", "AB", RadixHex));
  EXPECT_FALSE(CheckDigitsAgainstLimit("ac", "AB", RadixHex));
  EXPECT_FALSE(CheckDigitsAgainstLimit("a1", "A0", RadixHex));
  EXPECT_TRUE(CheckDigitsAgainstLimit("99", "A0", RadixHex));
  EXPECT_FALSE(CheckDigitsAgainstLimit("123", "99", RadixDecimal));  // longer than the limit
}

struct RadixCase {
  const char* text;
  int pos;
  uint8_t radix;
  int pos_after;
};

TEST(Numbers, DetectRadixReadsALowercaseLetterFollowedByADigit) {
  const RadixCase cases[] = {
      {"x1F", 1, RadixHex, 2},
      {"X1F", 1, 0, 1},
      {"1F", 1, RadixDecimal, 1},
      {"x", 1, 0, 1},
      {"xg", 1, 0, 1},
      {"w101", 1, RadixBinary, 2},
      {"w2", 1, 0, 1},
      {"o17", 1, RadixOctal, 2},
      {"o8", 1, 0, 1},
      {"z09", 1, RadixDecimal, 2},
      {"za", 1, 0, 1},
      {"a", 1, 0, 1},
      {"", 1, 0, 1},
      {"12", 3, 0, 3},
      {"=x7", 2, RadixHex, 3},
      {"xff", 1, RadixHex, 2},
  };
  for (const RadixCase& c : cases) {
    int pos = c.pos;
    EXPECT_EQ(DetectRadix(c.text, &pos, RadixDecimal), c.radix) << c.text;
    EXPECT_EQ(pos, c.pos_after) << c.text;
  }
  // The default radix decides about a text without a letter.
  int pos = 1;
  EXPECT_EQ(DetectRadix("F", &pos, RadixHex), RadixHex);
  EXPECT_EQ(DetectRadix("F", &pos, 9), 0);
}

TEST(Numbers, CharacterClasses) {
  for (int c = 0; c < 256; ++c) {
    uint8_t ch = static_cast<uint8_t>(c);
    bool ascii_letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    bool digit = c >= '0' && c <= '9';
    EXPECT_EQ(IsWhiteSpace(ch), (c >= 9 && c <= 13) || c == 32) << c;
    EXPECT_EQ(IsBlank(ch), c == 9 || c == 32) << c;
    EXPECT_EQ(IsLetter(ch), ascii_letter) << c;
    EXPECT_EQ(IsLetterOrDigit(ch), ascii_letter || digit) << c;
    EXPECT_EQ(IsRadixDigit(ch, RadixDecimal), digit) << c;
    EXPECT_EQ(IsRadixDigit(ch, RadixHex), digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))
        << c;
    EXPECT_EQ(IsRadixDigit(ch, RadixBinary), c == '0' || c == '1') << c;
    EXPECT_EQ(IsRadixDigit(ch, RadixOctal), c >= '0' && c <= '7') << c;
    EXPECT_FALSE(IsRadixDigit(ch, 0)) << c;
    EXPECT_FALSE(IsRadixDigit(ch, 5)) << c;
  }
}

TEST(Numbers, NumbersAreWrittenInDecimalAndHex) {
  EXPECT_EQ(Str(WordToHex(171)), "00AB");
  EXPECT_EQ(Str(WordToHex(0)), "0000");
  EXPECT_EQ(Str(WordToHex(0xBEEF)), "BEEF");
  EXPECT_EQ(Str(WordToHexShort(171)), "AB");
  EXPECT_EQ(Str(WordToHexShort(0)), "0");
  EXPECT_EQ(Str(WordToHexShort(4096)), "1000");
  EXPECT_EQ(Str(WordToHexShort(0xF00F)), "F00F");
  EXPECT_EQ(Str(ByteToHex(5)), "05");
  EXPECT_EQ(Str(ByteToHex(0xC4)), "C4");
  EXPECT_EQ(Str(WordToDecimal(0)), "0");
  EXPECT_EQ(Str(WordToDecimal(65535)), "65535");
  EXPECT_EQ(Str(WordToDecimal(10)), "10");
  EXPECT_EQ(Str(ByteToDecimal(255)), "255");
  EXPECT_EQ(Str(ByteToDecimal(7)), "7");
}

TEST(Numbers, UpCasingMapsAsciiAndTheNationalPairs) {
  // Lower member, upper member.
  const uint8_t pairs[22][2] = {
      {0x84, 0x8E}, {0xA0, 0xB5}, {0x85, 0xB7}, {0x83, 0xB6}, {0x86, 0x8F}, {0x87, 0x80},
      {0x91, 0x92}, {0x82, 0x90}, {0x8A, 0xD4}, {0x88, 0xD2}, {0xA1, 0xD6}, {0x8D, 0xDE},
      {0x8C, 0xD7}, {0xA4, 0xA5}, {0x94, 0x99}, {0xA2, 0xE0}, {0x95, 0xE3}, {0x93, 0xE2},
      {0x81, 0x9A}, {0xA3, 0xE9}, {0x97, 0xEB}, {0x96, 0xEA},
  };
  uint8_t expected[256];
  for (int c = 0; c < 256; ++c) {
    expected[c] = (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : static_cast<uint8_t>(c);
  }
  for (const auto& p : pairs) expected[p[0]] = p[1];
  for (int c = 0; c < 256; ++c) {
    uint8_t ch = static_cast<uint8_t>(c);
    EXPECT_EQ(UpCaseNational(ch), expected[c]) << c;
    EXPECT_EQ(UpCaseAscii(ch), c >= 'a' && c <= 'z' ? c - 32 : c) << c;
  }
  EXPECT_EQ(UpCaseNational(0x98), 0x98);  // y with diaeresis has no pair
  EXPECT_EQ(UpCaseNational(0xE1), 0xE1);  // sharp s neither

  const uint8_t mixed[] = {'a', 'Z', '1', 0x84, 0x91, 0x98};
  const uint8_t national[] = {'A', 'Z', '1', 0x8E, 0x92, 0x98};
  const uint8_t ascii[] = {'A', 'Z', '1', 0x84, 0x91, 0x98};
  Text t = Text::FromBytes(mixed, sizeof(mixed));
  EXPECT_EQ(UpCaseNationalText(t), Text::FromBytes(national, sizeof(national)));
  EXPECT_EQ(UpCaseAsciiText(t), Text::FromBytes(ascii, sizeof(ascii)));
  EXPECT_TRUE(UpCaseAsciiText("") == "");
}

TEST(Numbers, GroupThousandsUsesTheCountrySeparator) {
  ResetCountrySettings();
  const char* cases[][2] = {
      {"1234", "1.234"}, {"65535", "65.535"},   {"999", "999"},           {"0", "0"},
      {"", ""},          {"123456", "123.456"}, {"1234567", "1.234.567"}, {"12", "12"},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(GroupThousands(c[0])), c[1]) << c[0];
  Country().ThousandSeparator = '\'';
  EXPECT_EQ(Str(GroupThousands("1000000")), "1'000'000");
  ResetCountrySettings();
}

}  // namespace
}  // namespace morvex
