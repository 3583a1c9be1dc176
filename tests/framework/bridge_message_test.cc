#include "framework/bridge_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace lumora::framework {
namespace {

// `depth` arrays inside each other as the arguments of an invoke: the message object adds one level.
std::string nested_invoke(int depth) {
  return R"({"kind":"invoke","cmd":"list_assets","args":)" + std::string(depth, '[') +
         std::string(depth, ']') + "}";
}

TEST(BridgeMessage, RefusesWhatIsNotAMessageWithTheFrameworkText) {
  for (std::string text : {"", "nicht json", "[]", "\"invoke\"", "{}", R"({"kind":7})", R"({"kind":null})",
                           R"({"kind":"invoke")", R"({"kind":"invoke","args":{"path":"\ud800"}})"}) {
    auto parsed = parse_bridge_message(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error_message(), "malformed bridge message") << text;
  }
}

TEST(BridgeMessage, NestingIsBoundedWhileParsing) {
  // The message object and 127 arrays make 128 levels: accepted, and every level is kept.
  auto deepest = parse_bridge_message(nested_invoke(kMaxBridgeDepth - 1));
  ASSERT_TRUE(deepest) << deepest.error_message();
  const Json* level = &deepest.value().body["args"];
  int depth = 0;
  while (level->is_array() && !level->empty()) {
    level = &(*level)[0];
    ++depth;
  }
  EXPECT_EQ(depth, kMaxBridgeDepth - 2);
  for (int depth : {kMaxBridgeDepth, 100000}) {
    auto parsed = parse_bridge_message(nested_invoke(depth));
    ASSERT_FALSE(parsed) << depth;
    EXPECT_EQ(parsed.error_message(), "malformed bridge message");
  }
  // Deep objects as well as arrays, past the limit inside an otherwise shallow message.
  std::string objects;
  for (int i = 0; i < 200; ++i) objects += R"({"a":)";
  objects += "1" + std::string(200, '}');
  EXPECT_FALSE(parse_bridge_message(R"({"kind":"emit","event":"x","payload":)" + objects + "}"));
}

TEST(BridgeMessage, AKeyGivenTwiceInOneObjectIsRefused) {
  // Forty distinct keys and then the first again: found after the key set has grown large too.
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  wide += "\"k0\":1}";
  const std::pair<std::string, std::string> refused[] = {
      {R"({"kind":"invoke","cmd":"a","kind":"emit"})", "kind"},
      {R"({"kind":"invoke","cmd":"apply_relocated_files","args":{"plan":{"matches":[],"matches":[1]}}})",
       "matches"},
      {R"({"kind":"invoke","cmd":"x","args":{"list":[{"id":1},{"id":2,"path":"a","path":"b"}]}})", "path"},
      {R"({"kind":"invoke","cmd":"x","args":)" + wide + "}", "k0"},
  };
  for (const auto& [text, key] : refused) {
    auto parsed = parse_bridge_message(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error_message(), "duplicate field `" + key + "`") << text;
  }
  // The same key in sibling objects and at other levels is no repeat.
  auto fine = parse_bridge_message(
      R"({"kind":"invoke","cmd":"x","args":{"id":1,"a":{"id":2,"a":{"id":3}},"l":[{"id":4},{"id":5}]}})");
  ASSERT_TRUE(fine) << fine.error_message();
  EXPECT_EQ(fine.value().body["args"]["l"][1]["id"], 5);
}

TEST(BridgeMessage, InvocationTakesTheArgumentsOfTheMessage) {
  auto parsed = parse_bridge_message(R"({"kind":"invoke","cmd":"asset_data","args":{"id":7,"ü":"ä"}})");
  ASSERT_TRUE(parsed);
  BridgeMessage message = std::move(parsed).value();
  EXPECT_EQ(message.kind, "invoke");
  runtime::Invocation inv = take_invocation(message, "main");
  EXPECT_EQ(inv.command, "asset_data");
  EXPECT_EQ(inv.args, (Json{{"id", 7}, {"ü", "ä"}}));
  EXPECT_EQ(inv.window_label, "main");
  EXPECT_FALSE(inv.bytes_payload);

  auto bytes = parse_bridge_message(R"({"kind":"invoke","cmd":"asset_data","bytes":true})");
  ASSERT_TRUE(bytes);
  runtime::Invocation raw = take_invocation(bytes.value(), "full");
  EXPECT_EQ(raw.args, Json::object());
  EXPECT_TRUE(raw.bytes_payload);
}

// The number goes into a script the page runs, so only a plain integer may become one.
TEST(BridgeMessage, OnlyANonNegativeIntegerAsksForAScriptAnswer) {
  struct Case {
    const char* message;
    std::optional<std::uint64_t> want;
  };
  for (const Case& c :
       std::initializer_list<Case>{{R"({"kind":"invoke","reply":7})", 7},
                                   {R"({"kind":"invoke","reply":0})", 0},
                                   {R"({"kind":"invoke"})", std::nullopt},
                                   {R"({"kind":"invoke","reply":-1})", std::nullopt},
                                   {R"({"kind":"invoke","reply":1.5})", std::nullopt},
                                   {R"({"kind":"invoke","reply":"1);alert(1"})", std::nullopt},
                                   {R"({"kind":"invoke","reply":null})", std::nullopt}}) {
    auto parsed = parse_bridge_message(c.message);
    ASSERT_TRUE(parsed) << c.message;
    EXPECT_EQ(script_reply_id(parsed.value().body), c.want) << c.message;
  }
}

TEST(BridgeMessage, TheScriptAnswerIsOneCallOfAPropertyPathWithTheAnswerText) {
  EXPECT_EQ(script_answer(42, R"({"ok":true,"value":[{"name":"ä\u2028"}]})"),
            R"(window.__LUMORA__.__answer([42,{"ok":true,"value":[{"name":"ä\u2028"}]}]);)");
}

TEST(WindowGeometry, SizesAndPositionsStayInTheWorkArea) {
  const runtime::Rect work_area{0, 27, 1600, 973};
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double width, height;
    int want_width, want_height;
  };
  for (const Case& c : std::initializer_list<Case>{{800, 600, 800, 600},
                                                   {1e9, 1e9, 1600, 973},
                                                   {-5, 0, 1, 1},
                                                   {inf, -inf, 1600, 1},
                                                   {std::nan(""), 300.6, 1, 301}}) {
    Size s = clamp_window_size(c.width, c.height, work_area);
    EXPECT_EQ(s.width, c.want_width) << c.width;
    EXPECT_EQ(s.height, c.want_height) << c.height;
  }
  struct PositionCase {
    double x, y;
    Size size;
    int want_x, want_y;
  };
  for (const PositionCase& c : std::initializer_list<PositionCase>{
           {100, 100, {800, 600}, 100, 100},
           {1e9, 1e9, {800, 600}, 800, 400},  // the window's far edges on the work area's
           {-1e9, 0, {800, 600}, 0, 27},      // above the top panel: just below it
           {500, 500, {1600, 973}, 0, 27},    // as large as the work area: at its corner
       }) {
    Point p = clamp_window_position(c.x, c.y, c.size, work_area);
    EXPECT_EQ(p.x, c.want_x) << c.x;
    EXPECT_EQ(p.y, c.want_y) << c.y;
  }
}

TEST(WindowGeometry, CreateWindowOptions) {
  const runtime::Rect work_area{0, 0, 1600, 1000};
  WindowConfig wc = window_config_from(
      Json{{"label", "full"},
           {"options", {{"width", 1e9}, {"height", 400}, {"x", 5000}, {"y", 10}, {"visible", false}}}},
      "Lumora", work_area);
  EXPECT_EQ(wc.label, "full");
  EXPECT_EQ(wc.title, "Lumora");
  EXPECT_EQ(wc.url, "index.html");
  EXPECT_EQ(wc.width, 1600);
  EXPECT_EQ(wc.height, 400);
  EXPECT_EQ(wc.x, 0);
  EXPECT_EQ(wc.y, 10);
  EXPECT_FALSE(wc.visible);
  // A position needs both coordinates; defaults otherwise.
  WindowConfig plain =
      window_config_from(Json{{"label", "b"}, {"options", {{"x", 10}}}}, "Lumora", work_area);
  EXPECT_EQ(plain.width, 800);
  EXPECT_EQ(plain.height, 600);
  EXPECT_FALSE(plain.x.has_value());
  // A size given as text is the page's error, reported with the JSON reader's text.
  EXPECT_THROW(
      window_config_from(Json{{"label", "c"}, {"options", {{"width", "breit"}}}}, "Lumora", work_area),
      Json::type_error);
}

}  // namespace
}  // namespace lumora::framework
