#include "support/scanning.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;
using testkit::T;

std::vector<int> Values(const SectorList& list) {
  return std::vector<int>(list.Bytes(), list.Bytes() + list.Length());
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

TEST(Scanning, SkipCharsStopsAtTheLimit) {
  Text t = "ab12cd";
  int pos = 1;
  EXPECT_TRUE(SkipChars(t, &pos, 0, IsDigit, true));  // until a digit
  EXPECT_EQ(pos, 3);
  EXPECT_TRUE(SkipChars(t, &pos, 0, IsDigit, false));  // past the digits
  EXPECT_EQ(pos, 5);
  EXPECT_FALSE(SkipChars(t, &pos, 0, IsLetter, false));  // letters to the end
  EXPECT_EQ(pos, 7);
  pos = 1;
  EXPECT_FALSE(SkipChars(t, &pos, 2, IsDigit, true));  // no digit up to position 2
  EXPECT_EQ(pos, 3);
  pos = 1;
  EXPECT_FALSE(SkipChars(t, &pos, 40, IsWhiteSpace, true));  // a limit past the end is the end
  EXPECT_EQ(pos, 7);
}

TEST(Scanning, SkipWhiteSpaceMovesOnlyOnSuccess) {
  Text t = " \t ab \r\n";
  int pos = 1;
  EXPECT_TRUE(SkipWhiteSpace(t, &pos, true));
  EXPECT_EQ(pos, 4);
  pos = 8;
  EXPECT_TRUE(SkipWhiteSpace(t, &pos, false));
  EXPECT_EQ(pos, 5);
  pos = 6;
  EXPECT_FALSE(SkipWhiteSpace(t, &pos, true));
  EXPECT_EQ(pos, 6);
  pos = 3;
  EXPECT_FALSE(SkipWhiteSpace(t, &pos, false));
  EXPECT_EQ(pos, 3);
  pos = 1;
  EXPECT_FALSE(SkipWhiteSpace("", &pos, true));
}

TEST(Scanning, TrimmingAndSearches) {
  EXPECT_EQ(Str(TrimBy(" \t a b\t ", IsBlank)), "a b");
  EXPECT_EQ(Str(TrimBy("   ", IsBlank)), "");
  EXPECT_EQ(Str(TrimBy("\na\n", IsBlank)), "\na\n");
  Text t = "12ab34";
  TrimLeftBy(&t, IsDigit);
  EXPECT_EQ(Str(t), "ab34");
  TrimRightBy(&t, IsDigit);
  EXPECT_EQ(Str(t), "ab");

  int pos = 3;
  EXPECT_TRUE(FindCharFrom('a', "abcabc", &pos));
  EXPECT_EQ(pos, 4);
  pos = 5;
  EXPECT_FALSE(FindCharFrom('a', "abcabc", &pos));
  EXPECT_EQ(pos, 5);
  pos = 1;
  EXPECT_FALSE(FindCharFrom('A', "abc", &pos));  // exact comparison

  EXPECT_EQ(Values(CharPositions(',', "a,b,,c")), (std::vector<int>{2, 4, 5}));
  EXPECT_TRUE(CharPositions(',', "abc").Empty());
  EXPECT_EQ(LastCharOfSet("\\/:", "C:\\DIR/SUB\\NAME"), 11);
  EXPECT_EQ(LastCharOfSet("\\/:", "NAME"), 0);
  EXPECT_EQ(LastCharOfSet("", "NAME"), 0);
}

TEST(Scanning, CountToUnquotedSkipsTargetsInsideQuotes) {
  EXPECT_EQ(CountToUnquoted('#', '"', "a \"b#c\" #", 1), 8);
  EXPECT_EQ(CountToUnquoted('#', '"', "key=1 # note", 1), 6);
  EXPECT_EQ(CountToUnquoted('#', '"', "key=1 # note", 7), 0);
  EXPECT_EQ(CountToUnquoted('#', '"', "no comment", 1), 10);
  EXPECT_EQ(CountToUnquoted('#', '"', "no comment", 4), 7);
  EXPECT_EQ(CountToUnquoted('#', '"', "\"open # all", 1), 11);  // an unclosed quote
  EXPECT_EQ(CountToUnquoted('#', '"', "ab", 3), 0);
  EXPECT_EQ(CountToUnquoted('#', '"', "ab", 9), 0);
  EXPECT_EQ(CountToUnquoted('#', '"', "a#", 0), 1);  // a start before the text is 1
  EXPECT_EQ(CountToUnquoted('#', '"', "a#", -3), 1);
}

TEST(Scanning, MatchAt) {
  EXPECT_TRUE(MatchAt("AMPM", "ampm", 1, true));
  EXPECT_FALSE(MatchAt("AMPM", "ampm", 1, false));
  EXPECT_TRUE(MatchAt("hh:mm", "mm", 4, false));
  EXPECT_FALSE(MatchAt("hh:mm", "mm", 5, false));  // would reach past the end
  EXPECT_TRUE(MatchAt("abc", "", 4, false));       // an empty pattern matches
  const uint8_t lower[] = {'x', 0x84};             // x, a with diaeresis
  const uint8_t upper[] = {'X', 0x8E};
  EXPECT_TRUE(MatchAt(Text::FromBytes(upper, 2), Text::FromBytes(lower, 2), 1, true));
  EXPECT_FALSE(MatchAt(Text::FromBytes(upper, 2), Text::FromBytes(lower, 2), 1, false));
}

bool StopAtQuote(const Text& t, int pos) { return t.At(pos) == '"'; }

TEST(Scanning, ReadTokenStopsBeforeTheCallbacksCharacter) {
  Text t = "\"abc\\\"d\"rest";
  int pos = 2;
  EXPECT_EQ(Str(ReadToken(t, &pos, StopAtQuote, RadixDecimal)), "abc\"d");
  EXPECT_EQ(pos, 8);  // on the closing quote
  EXPECT_EQ(t.At(pos), '"');

  pos = 1;
  EXPECT_EQ(Str(ReadToken("no quote", &pos, StopAtQuote, RadixDecimal)), "no quote");
  EXPECT_EQ(pos, 9);
  // Without position and callback the whole text is decoded.
  EXPECT_EQ(Str(ReadToken("a\\tb\\65\"", nullptr, nullptr, RadixDecimal)), "a\tbA\"");
}

TEST(Scanning, ReadTokenOverAFullTextEndsAt256) {
  Text full = T(std::string(254, 'c') + "\\");
  int pos = 1;
  Text token = ReadToken(full, &pos, nullptr, RadixDecimal);
  EXPECT_EQ(pos, 256);
  ASSERT_EQ(token.Length(), 255);
  EXPECT_EQ(token.Last(), 0);  // the backslash at the end gives code 0
  pos = 1;
  EXPECT_EQ(ReadToken(T(std::string(255, 'c')), &pos, StopAtQuote, RadixDecimal).Length(), 255);
  EXPECT_EQ(pos, 256);
}

struct EscapeCase {
  std::string text;  // what follows the backslash
  std::string decoded;
};

TEST(Scanning, EscapesStopAtTheirDigitLimits) {
  const EscapeCase cases[] = {
      {"65", "A"},
      {"x41", "A"},
      {"o101", "A"},
      {"w01000001", "A"},
      {"z065", "A"},
      {"065", "A"},
      {"0651", "A1"},
      {"n", "\n"},
      {"a", "\a"},
      {"b", "\b"},
      {"f", "\f"},
      {"r", "\r"},
      {"t", "\t"},
      {"v", "\v"},
      {"e", "\\"},
      {"\\", "\\"},
      {"\"", "\""},
      {"q", "q"},
      {"300", "300"},  // no byte: the 3 itself, then the plain text 00
      {"1234", "{4"},  // three decimal digits at most: 123
      {"255", "\xFF"},
      {"256", "256"},
      {"x4G", std::string("\x04") + "G"},
      {"xff1",
       "\xFF"
       "1"},
      {"x", "x"},
      {"xg", "xg"},
      {"o777", "o777"},  // 777 is no byte and is not tried shorter
      {"o3770",
       "\xFF"
       "0"},
      {"w111111111",
       "\xFF"
       "1"},
      {"w2", "w2"},
      {"0", std::string(1, '\0')},
      {"", std::string(1, '\0')},  // a backslash at the end
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(Str(ReadToken(T("\\" + c.text), nullptr, nullptr, RadixDecimal)), c.decoded)
        << "\\" << c.text;
  }
}

TEST(Scanning, DecodeEscapeCountsWhatItConsumed) {
  struct Case {
    const char* text;
    int pos;
    uint8_t c;
    int consumed;
  } cases[] = {
      {"\\x41z", 2, 'A', 3}, {"\\1234", 2, 123, 3}, {"\\300", 2, '3', 1},
      {"\\", 2, 0, 0},       {"\\n", 2, '\n', 1},   {"\\w0", 2, 0, 2},
  };
  for (const Case& c : cases) {
    int consumed = -1;
    EXPECT_EQ(DecodeEscape(c.text, c.pos, RadixDecimal, &consumed), c.c) << c.text;
    EXPECT_EQ(consumed, c.consumed) << c.text;
  }
}

struct KeyValueCase {
  const char* line;
  bool ok;
  const char* key;
  const char* value;
};

TEST(Scanning, SplitKeyValue) {
  const KeyValueCase cases[] = {
      {"Key = abc ", true, "Key", " abc "},
      {"Key=\"abc\"", true, "Key", "abc"},
      {"Key='abc'", true, "Key", "abc"},
      {"Key = \"abc\" ", true, "Key", "abc"},
      {"Key=\t'a=b'\t", true, "Key", "a=b"},
      {"Key=\"abc'", true, "Key", "\"abc'"},
      {"Key=\"", true, "Key", "\""},
      {"Key=\"\"", true, "Key", ""},
      {"Key=", true, "Key", ""},
      {" a b =c=d", true, "a b", "c=d"},
      {"=abc", false, "", ""},
      {"   =abc", false, "", ""},
      {"no equals sign", false, "", ""},
      {"", false, "", ""},
  };
  for (const KeyValueCase& c : cases) {
    Text key = "unchanged";
    Text value = "unchanged";
    EXPECT_EQ(SplitKeyValue(c.line, &key, &value), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(Str(key), c.key) << c.line;
      EXPECT_EQ(Str(value), c.value) << c.line;
    }
  }
}

std::vector<std::string> Fields(const char* text) {
  std::vector<std::string> fields;
  int pos = 1;
  Text field;
  while (NextField(',', text, &pos, &field)) fields.push_back(Str(field));
  return fields;
}

TEST(Scanning, NextFieldGivesEmptyFieldsButNoTrailingOne) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Fields("a,,b"), (V{"a", "", "b"}));
  EXPECT_EQ(Fields("a,"), (V{"a"}));
  EXPECT_EQ(Fields(",a"), (V{"", "a"}));
  EXPECT_EQ(Fields("abc"), (V{"abc"}));
  EXPECT_EQ(Fields(""), V{});
  EXPECT_EQ(Fields(" a , b "), (V{" a ", " b "}));
}

struct ByteListCase {
  const char* text;
  std::vector<int> values;  // empty: refused or empty
};

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(Scanning, ParseByteListReadsRangesAndRefusesMalformedLists) {
  const ByteListCase cases[] = {
      {"1-5", {1, 2, 3, 4, 5}},
      {"5-1", {5, 4, 3, 2, 1}},
      {"3-3", {3}},
      {"1,3,x10", {1, 3, 16}},
      {"7,7", {7, 7}},
      {"1 -5", {1, 2, 3, 4, 5}},
      {" 2 , 4 ", {2, 4}},
      {"w11-o5", {3, 4, 5}},
      {"0-255", Range(0, 254)},
      {"1- 5", {}},
      {"-5", {}},
      {"5-", {}},
      {"1,,2", {}},
      {"1,", {}},
      {",1", {}},
      {"1, ,2", {}},
      {"300", {}},
      {"1,a", {}},
      {"1-2-3", {}},
      {"1 2", {}},
      {"X10", {}},
      {"x", {}},
      {"", {}},
      {" \t ", {}},
  };
  for (const ByteListCase& c : cases) {
    EXPECT_EQ(Values(ParseByteList(c.text, ',', RadixDecimal, '-')), c.values) << c.text;
  }
  // Values past the 255th are dropped.
  std::vector<int> down;
  for (int v = 255; v >= 1; --v) down.push_back(v);
  EXPECT_EQ(Values(ParseByteList("255-0,9", ',', RadixDecimal, '-')), down);
  // Other separators and a default radix other than decimal.
  EXPECT_EQ(Values(ParseByteList("a:c;10", ';', RadixHex, ':')),
            (std::vector<int>{10, 11, 12, 16}));
}

TEST(Scanning, ReplaceAllNeverRescansInsertedText) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    int count;
    const char* result;
  } cases[] = {
      {"%i of %i", "%i", "12", 2, "12 of 12"},
      {"%i and %i", "%i", "<%i>", 2, "<%i> and <%i>"},
      {"%i%i", "%i", "%i%i", 2, "%i%i%i%i"},
      {"aaa", "a", "aa", 3, "aaaaaa"},
      {"aaaa", "aa", "a", 2, "aa"},
      {"%s is %S", "%s", "X", 1, "X is %S"},
      {"same", "same", "same", 0, "same"},
      {"abc", "", "x", 0, "abc"},
      {"abc", "d", "x", 0, "abc"},
      {"a%s", "%s", "", 1, "a"},
  };
  for (const auto& c : cases) {
    Text t = c.text;
    EXPECT_EQ(ReplaceAll(&t, c.search, c.replacement), c.count) << c.text;
    EXPECT_EQ(Str(t), c.result) << c.text;
  }
}

TEST(Scanning, ReplaceAllKeepsTheFirst255Characters) {
  Text t = T("%s" + std::string(250, '.') + "%s");
  Text replacement = T(std::string(10, 'x'));
  EXPECT_EQ(ReplaceAll(&t, "%s", replacement), 1);  // the second %s was cut away
  EXPECT_EQ(Str(t), std::string(10, 'x') + std::string(245, '.'));
}

TEST(Scanning, ReplicateAndTextSum) {
  EXPECT_EQ(Str(Replicate(3, '-')), "---");
  EXPECT_EQ(Str(Replicate(0, '-')), "");
  EXPECT_EQ(Replicate(255, 'x').Length(), 255);
  EXPECT_EQ(TextSum(""), 0);
  EXPECT_EQ(TextSum("AB"), 65 + 66);
  EXPECT_EQ(TextSum(T(std::string(255, '\xFF'))), 65025);
}

}  // namespace
}  // namespace morvex
