/*
 * Pins what the three JSON entry points accept, refuse and report: the order-keeping parser, the
 * one that rejects repeated keys, and the sorted one. Shared tables run the same hostile text
 * through all three, so their limits and German messages cannot drift apart. Further tests cover
 * the cost of very large objects, the scope of the duplicate check, number kinds and the mapping
 * of an empty optional to null.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <string>

namespace lumora {
namespace {

TEST(Json, ParseGivesTheDocumentOrTheParserText) {
  auto ok = parse_json(R"({"b": 1, "a": [true, null]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dump(), R"({"b":1,"a":[true,null]})");  // key order as written
  auto bad = parse_json("{\"a\": ");
  ASSERT_FALSE(bad);
  // The text has six characters and the parser wants a value after them, so the error lies at
  // column 7, counted from 1.
  EXPECT_EQ(bad.error_message(), "Kein gültiges JSON (Zeile 1, Spalte 7)");
}

// What a hostile file or peer sends, against each of the three entry points: the document is
// refused with a German text before it is built, or built without quadratic key handling.
TEST(Json, OutsideTextIsBoundedInDepthAndRefusedWithATail) {
  std::string deep = R"({"kept": 1, "unknown": )" + std::string(50000, '[') + std::string(50000, ']') + "}";
  // Exactly the permitted depth, which has to pass; one more pair of brackets has to fail. The two
  // rows together fix the limit from both sides.
  std::string at_limit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  std::string past_limit = "[" + at_limit + "]";
  // The object takes eight characters, so the NUL byte is reported at column 9. Adding it as a
  // char keeps it in the string, where a plain literal would end.
  const std::string nul_tail = std::string(R"({"a": 1})") + '\0' + "anything";
  struct Case {
    std::string text;
    const char* error;  // empty: accepted
  } cases[] = {
      {deep, "JSON ist zu tief verschachtelt (mehr als 512 Ebenen)"},
      {past_limit, "JSON ist zu tief verschachtelt"},
      {at_limit, ""},
      {nul_tail, "Kein gültiges JSON (Zeile 1, Spalte 9)"},
      {std::string("\"a\0b\""), "Kein gültiges JSON (Zeile 1, Spalte 3)"},
      {"{\"a\": 1}\n  x", "Kein gültiges JSON (Zeile 2, Spalte 3)"},
      {"", "Kein gültiges JSON (Zeile 1, Spalte 1)"},
  };
  using Parse = std::function<std::string(std::string_view)>;
  // The parsers return different document types, so each result is reduced to its error text, with
  // an empty string for success, to fit one function signature.
  auto message = [](const auto& r) { return r ? std::string() : r.error_message(); };
  const Parse parsers[] = {
      [&](std::string_view t) { return message(parse_json(t)); },
      [&](std::string_view t) { return message(parse_json_unique_keys(t)); },
      [&](std::string_view t) { return message(parse_sorted_json(t)); },
  };
  for (const auto& parse : parsers) {
    for (const auto& c : cases) {
      std::string error = parse(c.text);
      if (*c.error == '\0') {
        EXPECT_EQ(error, "") << c.text.substr(0, 40);
      } else {
        // Searching backwards from position 0 is a prefix test, which lets a row give just the
        // beginning of a message.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text.substr(0, 40) << " -> " << error;
      }
    }
  }
}

// The last member repeats "k7", so 300001 members yield 300000 keys. A parser that compared every
// new key with all earlier ones would need about 45 billion comparisons and miss the limit, which
// covers all three parses together.
TEST(Json, ManyKeysInOneObjectParseInLinearTime) {
  std::string text = "{";
  for (int i = 0; i < 300000; ++i)
    text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += ",\"k7\":\"again\"}";
  auto started = std::chrono::steady_clock::now();
  auto ordered = parse_json(text);
  auto sorted = parse_sorted_json(text);
  auto unique = parse_json_unique_keys(text);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_TRUE(ordered && sorted);
  // A repeated key keeps its first place and takes the last value, as nlohmann's own parser does.
  EXPECT_EQ(ordered->size(), 300000u);
  const auto& members = ordered->get_ref<const Json::object_t&>();
  EXPECT_EQ(members.begin()->first, "k0");
  EXPECT_EQ(std::next(members.begin(), 7)->first, "k7");
  EXPECT_EQ((*ordered)["k7"], "again");
  EXPECT_EQ((*sorted)["k7"], "again");
  ASSERT_FALSE(unique);
  EXPECT_EQ(unique.error_message(), "duplicate field `k7`");
}

// Keys must be tracked per object: "k" may recur in a sibling or nested object, but not within the
// same one.
TEST(Json, UniqueKeyParseRejectsARepeatedKeyAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;  // empty: accepted
  } cases[] = {
      {R"({"a": 1, "a": 2})", "duplicate field `a`"},
      {R"({"x": {"k": 1, "k": 1}})", "duplicate field `k`"},
      {R"([{"k": 1}, {"k": 2, "j": {"k": 3}}])", ""},  // the same key in different objects
      {R"({"a": {"a": {"a": []}}, "b": "a"})", ""},
      {R"({"a": 1, "b": 2, "A": 3})", ""},  // keys are compared exactly
      {R"({"a": 1} x)", "Kein gültiges JSON (Zeile 1, Spalte 10)"},
      {R"("text")", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_unique_keys(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error_message();
      // Accepted text must give the same document as nlohmann's own parser, so the duplicate check
      // may not alter the result.
      EXPECT_EQ(*parsed, Json::parse(c.text)) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_NE(parsed.error_message().find(c.error), std::string::npos) << parsed.error_message();
    }
  }
}

TEST(Json, UniqueKeyParseKeepsOrderAndNumberKinds) {
  // The value of "y" is 2^64 - 1, which does not fit a signed 64-bit integer; it has to stay
  // unsigned or the dump would show other digits.
  auto parsed = parse_json_unique_keys(R"({"z": -1, "y": 18446744073709551615, "x": 1.5, "w": [1, [2]]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dump(), R"({"z":-1,"y":18446744073709551615,"x":1.5,"w":[1,[2]]})");
  EXPECT_TRUE((*parsed)["y"].is_number_unsigned());
}

TEST(Json, OptionalValuesBecomeNull) {
  EXPECT_EQ(optional_json(std::optional<int>(3)), Json(3));
  EXPECT_EQ(optional_json(std::optional<std::string>()), Json(nullptr));
}

}  // namespace
}  // namespace lumora
