#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit.h"

namespace morvex {
namespace {

using testkit::Str;

TEST(Text, BuildsFromLiteralsAndComparesWithThem) {
  Text t = "abc";
  EXPECT_EQ(t.Length(), 3);
  EXPECT_TRUE(t == "abc");
  EXPECT_FALSE(t == "abcd");
  EXPECT_FALSE(t == "ab");
  EXPECT_EQ(t.At(1), 'a');
  EXPECT_EQ(t.At(4), 0);  // outside
}

TEST(Text, EveryBuildCutsAt255) {
  std::string long_text(300, 'x');
  Text t(long_text.c_str());
  EXPECT_EQ(t.Length(), 255);
  t.Append('y');
  EXPECT_EQ(t.Length(), 255);
  Text u = t + t;
  EXPECT_EQ(u.Length(), 255);
  Text v = "ab";
  v.Insert(t, 2);
  EXPECT_EQ(v.Length(), 255);
  EXPECT_EQ(v.At(1), 'a');
  EXPECT_EQ(v.At(2), 'x');  // the inserted text pushes "b" past the cut
}

TEST(Text, SubDeleteInsertCountFromOne) {
  Text t = "hello world";
  EXPECT_EQ(Str(t.Sub(7, 5)), "world");
  EXPECT_EQ(Str(t.Sub(7, 50)), "world");
  EXPECT_EQ(Str(t.Sub(12, 1)), "");
  EXPECT_EQ(Str(t.Left(5)), "hello");
  t.Delete(6, 6);
  EXPECT_EQ(Str(t), "hello");
  t.Insert(" there", 6);
  EXPECT_EQ(Str(t), "hello there");
  t.Insert(">", 1);
  EXPECT_EQ(Str(t), ">hello there");
}

TEST(Text, HoldsAnyByte) {
  uint8_t bytes[] = {0, 0xC4, 0xFF};
  Text t = Text::FromBytes(bytes, 3);
  EXPECT_EQ(t.Length(), 3);
  EXPECT_EQ(t.At(1), 0);
  EXPECT_EQ(t.At(2), 0xC4);
  EXPECT_TRUE(t == Text::FromBytes(bytes, 3));
}

// FindAnyOf against a plain search, for every place of the first wanted
// byte in spans of every length up to 40, among neighbours that would
// confuse a word-at-a-time search: the wanted bytes with one bit changed,
// bytes below them (a tab among line ends), bytes of 80h and above, and zero
// bytes; for wanted bytes below 80h and for one above.
TEST(Text, FindAnyOfFindsTheFirstWantedByte) {
  const uint8_t wanted_sets[][3] = {{'#', '"', 0x1A}, {0x0D, 0x0A, 0x1A}, {0xC4, '=', 0x0A}};
  for (const auto& set : wanted_sets) {
    const uint8_t a = set[0], b = set[1], c = set[2];
    const uint8_t fillers[] = {static_cast<uint8_t>(a ^ 1),
                               static_cast<uint8_t>(b ^ 1),
                               static_cast<uint8_t>(c ^ 1),
                               0x80,
                               0xFF,
                               0x00,
                               'x',
                               static_cast<uint8_t>(a ^ 2),
                               0x09};
    for (size_t length = 0; length <= 40; ++length) {
      for (size_t first = 0; first <= length; ++first) {  // first == length: none
        for (uint8_t filler : fillers) {
          if (filler == a || filler == b || filler == c) continue;
          for (uint8_t wanted : {a, b, c}) {
            std::vector<uint8_t> bytes(length, filler);
            if (first < length) bytes[first] = wanted;
            // More wanted bytes behind the first do not change the answer.
            for (size_t k = first + 3; k < length; k += 5) bytes[k] = a;
            const uint8_t* begin = bytes.data();
            const uint8_t* found = FindAnyOf(begin, begin + length, a, b, c);
            EXPECT_EQ(found - begin, static_cast<ptrdiff_t>(first))
                << "wanted " << int(a) << "," << int(b) << "," << int(c) << ", length " << length
                << ", first " << first << ", filler " << int(filler);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace morvex
