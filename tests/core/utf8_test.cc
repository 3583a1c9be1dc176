#include "core/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lumora {
namespace {

TEST(Utf8, DecodesWellFormedAndMeasuresInvalidPrefixes) {
  struct Case {
    std::string_view bytes;
    bool valid;
    char32_t code_point;
    std::size_t length;
  } cases[] = {
      {"A", true, 'A', 1},
      {"\xC3\xA4x", true, 0xE4, 2},
      {"\xE2\x82\xAC", true, 0x20AC, 3},
      {"\xF0\x9F\x98\x80", true, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
      {"\xC0\x80", false, 0, 1},          // overlong NUL
      {"\xE0\x80\x80", false, 0, 1},      // overlong three-byte form
      {"\xED\xA0\x80", false, 0, 1},      // a surrogate
      {"\xF4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
      {"\x80", false, 0, 1},              // a lone continuation byte
      {"\xE2\x82", false, 0, 2},          // cut short: both bytes form one invalid sequence
      {"\xE2\x82\x41", false, 0, 2},      // the ASCII letter after it is not swallowed
      {"\xF0\x9F\x98", false, 0, 3},
  };
  for (const auto& c : cases) {
    Utf8Step step = decode_utf8(c.bytes);
    EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(step.length, c.length) << testing::PrintToString(c.bytes);
    if (c.valid) {
      EXPECT_EQ(static_cast<std::uint32_t>(step.code_point), static_cast<std::uint32_t>(c.code_point));
    }
  }
}

TEST(Utf8, LossyTextReplacesEachMaximalInvalidSequenceOnce) {
  EXPECT_EQ(to_utf8_lossy("a\xE2\x82"
                          "b\xFF\xFE"
                          "c"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD"
            "c");
  EXPECT_EQ(to_utf8_lossy("K\xC3\xB6ln"), "K\xC3\xB6ln");
  EXPECT_TRUE(is_valid_utf8("K\xC3\xB6ln"));
  EXPECT_FALSE(is_valid_utf8("K\xF6ln"));
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Utf8, TrimmingTakesUnicodeWhiteSpaceFromBothEndsOnly) {
  struct Case {
    std::string_view text, trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"  ab c  ", "ab c"},
      {" x", "x"},
      // No-break and ideographic spaces are white space too, at either end.
      {"\xC2\xA0x\xE3\x80\x80", "x"},
      {"\xE3\x80\x80", ""},
      // Broken bytes are text: kept, and a space after one still goes.
      {"a\xFF", "a\xFF"},
      {"\xC2 b ", "\xC2 b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed) << testing::PrintToString(std::string(c.text));
}

TEST(Utf8, EncodesEveryLengthAndRefusesWhatIsNoCharacter) {
  for (char32_t c : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string out;
    append_utf8(out, c);
    Utf8Step step = decode_utf8(out);
    EXPECT_TRUE(step.valid) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(static_cast<std::uint32_t>(step.code_point), static_cast<std::uint32_t>(c));
    EXPECT_EQ(step.length, out.size());
  }
  for (char32_t c : {0xD800u, 0xDFFFu, 0x110000u}) {
    std::string out;
    append_utf8(out, c);
    EXPECT_EQ(out, "\xEF\xBF\xBD") << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Utf8, Utf16ByteOrderSurrogatesAndOddBytes) {
  using namespace std::string_view_literals;
  EXPECT_EQ(utf16_to_utf8("\0A\0\xE4"sv, true), "A\xC3\xA4");
  EXPECT_EQ(utf16_to_utf8("A\0\xE4\0"sv, false), "A\xC3\xA4");
  // A byte-order mark overrides the order the caller assumed and is dropped.
  EXPECT_EQ(utf16_to_utf8("\xFF\xFE"
                          "A\0"sv,
                          true),
            "A");
  EXPECT_EQ(utf16_to_utf8("\xD8\x3D\xDE\x00"sv, true), "\xF0\x9F\x98\x80");
  // An unpaired surrogate becomes U+FFFD; the odd last byte is dropped.
  EXPECT_EQ(utf16_to_utf8("\xD8\x3D\0A\0"sv, true),
            "\xEF\xBF\xBD"
            "A");
}

}  // namespace
}  // namespace lumora
