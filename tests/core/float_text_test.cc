/*
 * Checks that a float is written to JSON with the shortest digits that identify it as a float, so
 * 0.1f gives "0.1" and not the longer digits of its double value.
 */
#include "core/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json.h"

namespace lumora {
namespace {

TEST(FloatText, ShortestFormOfTheFloatItselfWithAFraction) {
  const struct {
    float value;
    std::string text;
  } cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.5f, "0.5"},
      {1e-5f, "1e-05"},
      {3.0517578e-05f, "3.0517578e-05"},
      {std::nanf(""), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // The bracket already in the string shows that the text is appended.
    std::string out = "[";
    append_f32_json(out, c.value);
    EXPECT_EQ(out, "[" + c.text) << c.text;
    // Read back as a double and narrowed, it is the same float.
    if (std::isfinite(c.value)) {
      EXPECT_EQ(parse_json(c.text)->get<float>(), c.value) << c.text;
    }
  }
}

}  // namespace
}  // namespace lumora
