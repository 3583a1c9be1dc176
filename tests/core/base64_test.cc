#include "core/base64.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(Base64, RoundTripsEveryPaddingLength) {
  // 0, 1 and 2 bytes of padding, and a byte above 127.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\x00\x10", 3), "/wAQ"}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text), bytes) << text;
    // Appended after text already there, which stays as it was.
    std::string url = "data:,";
    base64_append(url, bytes);
    EXPECT_EQ(url, "data:," + text);
  }
}

TEST(Base64, RefusesTextOutsideTheAlphabet) {
  EXPECT_EQ(base64_decode("Zm9v!"), std::nullopt);
  EXPECT_EQ(base64_decode("Z"), std::nullopt);
  EXPECT_EQ(base64_decode("Zm9"), "fo");  // padding may be left out
}

TEST(Base64, TheStrictReaderTakesOnlyCanonicalPaddedText) {
  EXPECT_EQ(base64_decode_strict(""), "");
  EXPECT_EQ(base64_decode_strict("Zm9v"), "foo");
  EXPECT_EQ(base64_decode_strict("Zm8="), "fo");
  EXPECT_EQ(base64_decode_strict("Zg=="), "f");
  EXPECT_EQ(base64_decode_strict("+/+/"), "\xfb\xff\xbf");
  for (const char* refused : {"Zm8", "Zg", "Zg=", "Zg===", "Zm9v\n", "Zm 9v", "Z=9v", "Zm=v",
                              "====", "Zh==", "Zm9=", "Zm9v-_==", "!m9v"}) {
    EXPECT_EQ(base64_decode_strict(refused), std::nullopt) << refused;
  }
}

}  // namespace
}  // namespace lumora
