#include "framework/held_answers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace lumora::framework {
namespace {

// Two pages, told apart by their address.
char page_a;
char page_b;

TEST(HeldAnswers, AnAnswerGoesOnceAndOnlyToItsOwnPage) {
  HeldAnswers held;
  std::string token = held.hold(&page_a, R"({"ok":true,"value":[1,2,3]})");
  // Another page with the right token gets nothing, and the answer stays for its own page.
  EXPECT_EQ(held.take(&page_b, token), std::nullopt);
  EXPECT_EQ(held.take(&page_a, token), std::optional<std::string>(R"({"ok":true,"value":[1,2,3]})"));
  EXPECT_EQ(held.take(&page_a, token), std::nullopt);
  EXPECT_EQ(held.size(), 0u);
}

TEST(HeldAnswers, TokensAreFreshAndAPageThatGoesAwayLeavesNothingBehind) {
  HeldAnswers held;
  std::set<std::string> tokens;
  for (int i = 0; i < 100; ++i) tokens.insert(held.hold(i % 2 ? &page_a : &page_b, std::to_string(i)));
  EXPECT_EQ(tokens.size(), 100u);
  for (const auto& token : tokens) EXPECT_EQ(held_answer_token(std::string(kHeldAnswerPath) + token), token);
  held.drop(&page_a);
  EXPECT_EQ(held.size(), 50u);
  for (const auto& token : tokens) {
    auto text = held.take(&page_b, token);
    if (text) {
      EXPECT_EQ(std::stoi(*text) % 2, 0);
    }
  }
  EXPECT_EQ(held.size(), 0u);
}

// The token comes from a request path and goes into a script, so nothing but a token's form passes.
TEST(HeldAnswers, OnlyATokenShapedPathNamesAnAnswer) {
  for (const char* path :
       {"/__answer/", "/__answer/../index.html", "/__answer/0123",
        "/__answer/0f8e1c3a-5b1d-4c2e-9a7f-3d2b1c0a9e8f/x", "/__answer/0F8E1C3A-5B1D-4C2E-9A7F-3D2B1C0A9E8F",
        "/__answer/0f8e1c3a-5b1d-4c2e-9a7f-3d2b1c0a9e8\"", "/index.html",
        "/__answerx/0f8e1c3a-5b1d-4c2e-9a7f-3d2b1c0a9e8f"}) {
    EXPECT_EQ(held_answer_token(path), std::nullopt) << path;
  }
  EXPECT_EQ(script_held_answer(42, "0f8e1c3a-5b1d-4c2e-9a7f-3d2b1c0a9e8f"),
            R"(window.__LUMORA__.__answer([42,0,"0f8e1c3a-5b1d-4c2e-9a7f-3d2b1c0a9e8f"]);)");
}

}  // namespace
}  // namespace lumora::framework
