#include "support/text.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace morvex
