/*
 * Table-driven checks of how the output size and quality for an AI image request are worked out
 * and refused. In the two tables a row names one expected string, the value or the error text, so
 * success and failure run through the same comparison. The options' JSON reader is checked apart,
 * since it reports bad input by throwing instead of returning an error.
 */
#include "ai_services/ai_output.h"

#include <gtest/gtest.h>

namespace lumora::ai_services {
namespace {

TEST(AiOutput, SizesKeepTheRatioOnASixteenGridWithinTheSideAndAreaBounds) {
  // Both a named side and "original" are held to this limit: 301x100 is already refused, while
  // 300x100 passes. With "auto" even 301x100 passes.
  constexpr const char* kRatio =
      "OpenAI unterstützt höchstens ein Seitenverhältnis von 3:1. Bitte vorher zuschneiden oder Automatisch "
      "wählen.";
  constexpr const char* kUnknownSize = "Bildabmessungen sind noch nicht bekannt.";
  // With 6000x4000 and a side of 1536 the short side is 1024, already a multiple of 16. With
  // 4000x6000 and 2048 it would be 1365.3 and comes down to 1360, so rounding shifts the ratio
  // slightly.
  struct Case {
    std::int64_t w, h;
    const char* size;
    const char* expected;  // the value, or the message
  } cases[] = {
      {6000, 4000, "1536", "1536x1024"},
      {6000, 4000, "original", "3520x2336"},  // the largest area decides
      {6000, 4000, "3840", "3520x2336"},
      {4000, 6000, "2048", "1360x2048"},
      {4032, 3024, "2560", "2560x1920"},
      {1000, 1000, "original", "992x992"},
      {800, 600, "original", "960x720"},  // grown from 928x688 to the smallest area
      {640, 480, "original", "960x720"},
      {500, 1500, "original", "496x1488"},  // exactly 3:1 passes
      {300, 100, "original", "1440x480"},
      {301, 100, "original", kRatio},
      {100, 301, "1536", kRatio},
      {3000, 1000, "3840", "3840x1280"},
      {100, 100, "1536", "1536x1536"},
      {0, 0, "auto", "auto"},
      {301, 100, "auto", "auto"},
      {0, 0, "1536", kUnknownSize},
      {0, 0, "9999", kUnknownSize},  // the size comes before the size text
      {1000, 0, "original", kUnknownSize},
      {1000, 1000, "9999", "Unbekannte KI-Ausgabegröße"},
      {1000, 1000, "Original", "Unbekannte KI-Ausgabegröße"},
  };
  for (const auto& c : cases) {
    auto result = ai_output::dimensions(c.w, c.h, c.size);
    EXPECT_EQ(result ? *result : result.error_message(), c.expected) << c.w << "x" << c.h << " " << c.size;
  }
}

TEST(AiOutput, TheTwoHighestQualitiesNeedATwoPointFiveModel) {
  // The plain "gpt-image-2.5" gets this message too: a 2.5 in the id is not enough without the
  // variant name.
  constexpr const char* kNeeds25 =
      "Diese Qualitätsstufe benötigt GPT Image 2.5 Sunburst oder Flare. Bitte die Qualität im KI-Schritt "
      "ändern.";
  struct Case {
    const char* model;
    // No options at all means "medium", which differs from options that say "auto".
    std::optional<AiOutputOptions> options;
    const char* expected;
  } cases[] = {
      {"gpt-image-1", std::nullopt, "medium"},
      {"gpt-image-1", AiOutputOptions{"auto", "low"}, "low"},
      {"gpt-image-1", AiOutputOptions{"auto", "auto"}, "auto"},
      {"gpt-image-2.5-sunburst", AiOutputOptions{"auto", "max"}, "max"},
      {"gpt-image-2.5-flare", AiOutputOptions{"auto", "xhigh"}, "xhigh"},
      {"gpt-image-2", AiOutputOptions{"auto", "max"}, kNeeds25},
      {"gpt-image-2.5", AiOutputOptions{"auto", "xhigh"}, kNeeds25},
      {"gpt-image-2", AiOutputOptions{"auto", "Medium"}, "Unbekannte KI-Ausgabequalität"},
  };
  for (const auto& c : cases) {
    auto result = ai_output::quality(c.model, c.options);
    EXPECT_EQ(result ? *result : result.error_message(), c.expected) << c.model;
  }
}

TEST(AiOutput, TheOptionsNeedBothMembersAsStrings) {
  AiOutputOptions options;
  from_json(Json{{"size", "1536"}, {"quality", "high"}}, options);
  EXPECT_EQ(options.size, "1536");
  EXPECT_EQ(options.quality, "high");
  struct Case {
    Json json;
    const char* error;
  } cases[] = {
      {Json{{"quality", "high"}}, "missing field `size`"},
      {Json{{"size", "auto"}}, "missing field `quality`"},
      {Json{{"size", 1536}, {"quality", "high"}}, "invalid type: integer `1536`, expected a string"},
  };
  for (const auto& c : cases) {
    try {
      from_json(c.json, options);
      // ADD_FAILURE does not throw, so a row that is wrongly accepted is recorded here and the
      // loop goes on to the next one.
      ADD_FAILURE() << c.json.dump();
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
}  // namespace lumora::ai_services
