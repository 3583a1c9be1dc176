#include "core/json.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(Json, ParseGivesTheDocumentOrTheParserText) {
  auto ok = parse_json(R"({"b": 1, "a": [true, null]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->dump(), R"({"b":1,"a":[true,null]})");  // key order as written
  auto bad = parse_json("{\"a\": ");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error_message().find("parse error"), std::string::npos) << bad.error_message();
}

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
      {R"({"a": 1} x)", "parse error"},
      {R"("text")", ""},
  };
  for (const auto& c : cases) {
    auto parsed = parse_json_unique_keys(c.text);
    if (*c.error == '\0') {
      ASSERT_TRUE(parsed) << c.text << ": " << parsed.error_message();
      EXPECT_EQ(*parsed, Json::parse(c.text)) << c.text;
    } else {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_NE(parsed.error_message().find(c.error), std::string::npos) << parsed.error_message();
    }
  }
}

TEST(Json, UniqueKeyParseKeepsOrderAndNumberKinds) {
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
