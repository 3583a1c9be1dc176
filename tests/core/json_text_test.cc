// JSON written straight to text reads exactly as nlohmann's dump of the same value, and answers
// carried as such text are told apart from every other value.
#include "core/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/utf8.h"

namespace lumora {
namespace {

std::string text_of(JsonText& out) { return std::string(*prewritten_text(out.take())); }

std::string dumped(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

TEST(JsonText, StringsAreEscapedAsADumpEscapesThem) {
  std::vector<std::string> cases = {"", "Urlaub 2024", "say \"cheese\"", R"(C:\Fotos\a.jpg)", "a/b",
                                    "Grüße, 東京 🙂", "\xE2\x80\xA8 line separator", "tab\there\r\n",
                                    "\x7F",
                                    // escapes after and between runs of eight plain bytes, and at the end
                                    "/home/anna/Bilder/2024 \"Sommer\"/Strand\\Meer/IMG_0001.jpg\x1F"};
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
  cases.push_back(controls);
  cases.push_back(std::string("nul\0inside", 10));
  for (const auto& s : cases) {
    JsonText out;
    out.string(s);
    EXPECT_EQ(text_of(out), dumped(Json(s))) << s;
  }
}

// Paths are bytes: what is valid UTF-8 goes out as it is, anything else as its lossy text (which the
// writer then escapes like any other string).
TEST(JsonText, BytesThatAreNotUtf8AreWrittenInTheirLossyForm) {
  const std::vector<std::string> cases = {"",
                                          "/Fotos/Grüße \"x\"",
                                          "/Fotos/caf\xE9",
                                          "\xA9 at the start",
                                          "/Fotos/\xC3",  // cut off at the end
                                          "/Fotos/\xC0\xAF/overlong",
                                          "/Fotos/\xED\xA0\x80/surrogate",
                                          "/Fotos/\xF4\x90\x80\x80/above U+10FFFF",
                                          "ok 🙂 then \xFF"};
  for (const auto& s : cases) {
    JsonText out;
    out.lossy_string(s);
    EXPECT_EQ(text_of(out), dumped(Json(to_utf8_lossy(s)))) << s;
  }
}

TEST(JsonText, NumbersReadAsInADump) {
  const std::vector<double> reals = {0.0,
                                     -0.0,
                                     1.0,
                                     -2.0,
                                     0.1,
                                     52.5,
                                     1e21,
                                     1.5e-7,
                                     123456789.125,
                                     std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::denorm_min(),
                                     1.0 / 3.0};
  for (double d : reals) {
    JsonText out;
    out.real(d);
    EXPECT_EQ(text_of(out), dumped(Json(d))) << d;
  }
  // Not a JSON number: null, as a dump writes it.
  for (double d :
       {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    JsonText out;
    out.real(d);
    EXPECT_EQ(text_of(out), "null");
  }
  for (std::int64_t i :
       {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 53, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max()}) {
    JsonText out;
    out.integer(i);
    EXPECT_EQ(text_of(out), dumped(Json(i)));
  }
}

TEST(JsonText, NestedContainersGetTheirCommasAndColons) {
  JsonText out;
  out.begin_array();
  out.begin_object();
  out.member("id", std::int64_t{1});
  out.member("name", std::string("a.jpg"));
  out.member("width", std::optional<std::int64_t>());
  out.key("tags");
  out.begin_array();
  out.string("x");
  out.begin_array();
  out.end_array();
  out.boolean(false);
  out.end_array();
  out.key("empty");
  out.begin_object();
  out.end_object();
  out.member("ok", true);
  out.end_object();
  out.begin_object();
  out.end_object();
  out.null();
  out.end_array();
  Json expected = Json::array();
  Json first = Json::object();
  first["id"] = 1;
  first["name"] = "a.jpg";
  first["width"] = nullptr;
  first["tags"] = Json::array({"x", Json::array(), false});
  first["empty"] = Json::object();
  first["ok"] = true;
  expected.push_back(first);
  expected.push_back(Json::object());
  expected.push_back(nullptr);
  EXPECT_EQ(text_of(out), dumped(expected));
}

TEST(JsonText, OnlyAPrewrittenValueIsTakenForText) {
  JsonText out;
  out.begin_array();
  out.integer(7);
  out.end_array();
  Json answer = out.take();
  ASSERT_TRUE(prewritten_text(answer));
  EXPECT_EQ(*prewritten_text(answer), "[7]");
  EXPECT_EQ(expand_prewritten(answer), Json::array({7}));
  // The writer starts over after a take.
  out.string("next");
  EXPECT_EQ(text_of(out), "\"next\"");

  // Bytes of a payload, with or without a subtype of their own, and plain values stay what they are.
  for (const Json& other :
       {Json::binary({1, 2, 3}), Json::binary({1, 2, 3}, 7), Json("[7]"), Json::array({7})}) {
    EXPECT_FALSE(prewritten_text(other));
    EXPECT_EQ(expand_prewritten(other), other);
  }
  EXPECT_EQ(*prewritten_text(prewritten_json("{\"a\":1}")), "{\"a\":1}");
}

}  // namespace
}  // namespace lumora
