// Text from outside: lossy UTF-8 decoding and trimming white space.
#include <gtest/gtest.h>

#include "tarvo/core/utf8.hpp"

namespace tarvo::core {
namespace {

TEST(Utf8Lossy, ReplacesEachBadSubsequence) {
  EXPECT_EQ(utf8_lossy("plain ✓"), "plain ✓");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated three-byte sequence is one bad subsequence; bytes that cannot start one are
  // replaced one by one.
  EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy(""), "");
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("  thanks  "), "thanks");
  EXPECT_EQ(trim_white_space("\t\r\n\v\f x y \n"), "x y");
  EXPECT_EQ(trim_white_space("\xC2\xA0\xE2\x80\x83x\xE3\x80\x80\xC2\x85"), "x");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is no white space
  EXPECT_EQ(trim_white_space(" \xE2\x80\xA8 "), "");
  EXPECT_EQ(trim_white_space("é"), "é");
  EXPECT_EQ(trim_white_space(""), "");
}

}  // namespace
}  // namespace tarvo::core
