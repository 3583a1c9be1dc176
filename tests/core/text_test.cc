/*
 * Pins percent_encode byte by byte: what the predicate accepts is copied, and the other bytes
 * become a percent sign and two hex digits.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumora {
namespace {

TEST(PercentEncode, WritesEveryByteOutsideTheKeptSetAsUpperCaseHex) {
  auto letters = [](unsigned char c) { return c >= 'a' && c <= 'z'; };
  EXPECT_EQ(percent_encode("", letters), "");
  EXPECT_EQ(percent_encode("abc", letters), "abc");
  EXPECT_EQ(percent_encode("a b/?", letters), "a%20b%2F%3F");
  // The length 3 keeps the NUL inside the string.
  EXPECT_EQ(percent_encode(std::string("x\0y", 3), letters), "x%00y");
  EXPECT_EQ(percent_encode("\xc3\xa4\xff", letters), "%C3%A4%FF");  // bytes above 0x7F, not characters
  EXPECT_EQ(percent_encode("%41", [](unsigned char) { return true; }), "%41");
}

}  // namespace
}  // namespace lumora
