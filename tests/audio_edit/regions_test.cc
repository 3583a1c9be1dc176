// Regions as the page sends them (object and array forms, the reader's refusals) and the check every
// export and cut plan applies.
#include "audio_edit/regions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/bridge_message.h"

namespace lumora::audio_edit {
namespace {

TEST(AudioRegionReader, ReadsBothFormsAndRefusesTheRest) {
  // The reader checks form and types but not sense: an end of -3 before the start passes here and
  // is left to validate_audio_regions. Unknown keys such as "label" are ignored, the order of keys
  // does not matter, and the number may use the full unsigned 64-bit range.
  const struct {
    std::string json;
    AudioRegion region;
  } read[] = {
      {R"([{"start":1,"end":2,"number":1}])", {1.0, 2.0, 1}},
      {R"([[1.5,4,2]])", {1.5, 4.0, 2}},
      {R"([{"number":7,"end":-3,"start":0.25,"label":"x"}])", {0.25, -3.0, 7}},
      {R"([[0,1,18446744073709551615]])", {0.0, 1.0, 18446744073709551615u}},
  };
  for (const auto& c : read) {
    auto regions = read_audio_regions(Json::parse(c.json));
    ASSERT_TRUE(regions.ok()) << c.json << ": " << regions.error_message();
    EXPECT_EQ(*regions, std::vector<AudioRegion>{c.region}) << c.json;
  }

  // Missing keys are reported in field order, so an empty object names start first. Times may be
  // written as integers, but the number may not be written as a float, even a whole one such as
  // 3.0. One bad element refuses the entire list.
  const struct {
    std::string json;
    std::string error;
  } refused[] = {
      {R"([{"start":1,"number":1}])", "missing field `end`"},
      {R"([{}])", "missing field `start`"},
      {R"([[1,2]])", "invalid length 2, expected struct AudioRegion with 3 elements"},
      {R"([[1,2,3,4]])", "invalid length 4, expected struct AudioRegion with 3 elements"},
      {R"([{"start":1,"end":2,"number":3.0}])", "invalid type: floating point `3.0`, expected u64"},
      {R"([{"start":1,"end":2,"number":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"start":"1","end":2,"number":1}])", "invalid type: string \"1\", expected f64"},
      {R"([[1,null,1]])", "invalid type: null, expected f64"},
      {R"([{"start":0,"end":1,"number":1},"x"])", "invalid type: string \"x\", expected struct AudioRegion"},
      {R"([5])", "invalid type: integer `5`, expected struct AudioRegion"},
      {R"({"start":0})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : refused) {
    auto regions = read_audio_regions(Json::parse(c.json));
    EXPECT_EQ(regions.error_message(), c.error) << c.json;
  }
}

TEST(AudioRegionReader, AKeyGivenTwiceNeverReachesTheReader) {
  // The page's message is refused whole by the bridge, which sees every key as it parses.
  auto message = framework::parse_bridge_message(
      R"({"kind":"invoke","cmd":"video_cut_plan","args":{"regions":[{"start":1,"start":5,"end":6,"number":1}]}})");
  EXPECT_EQ(message.error_message(), "duplicate field `start`");
}

TEST(AudioRegionReader, WritesKeysInOrderAndNonFiniteTimesAsNull) {
  EXPECT_EQ(Json(AudioRegion{0.5, 2.0, 3}).dump(), R"({"start":0.5,"end":2.0,"number":3})");
  // JSON has no notation for NaN or infinity, so they are written as null. That does not read
  // back: the reader refuses a null time.
  EXPECT_EQ(
      Json(AudioRegion{std::nan(""), std::numeric_limits<double>::infinity(), 18446744073709551615u}).dump(),
      R"({"start":null,"end":null,"number":18446744073709551615})");
}

TEST(ValidateAudioRegions, DurationFirstThenTheListInOrder) {
  const std::string bad = "Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen";
  const double inf = std::numeric_limits<double>::infinity();
  // An empty list with duration 0 gets the duration message, which shows that the duration is
  // checked first. Regions may touch at 5 but not overlap from 4.9, and an end may pass the
  // duration by 0.05: 9.05 is accepted for 9.0 and 9.051 is not. Numbers start at 1 and must rise,
  // but may leave gaps, as 1 then 3.
  const struct {
    std::vector<AudioRegion> regions;
    double duration;
    std::string error;  // empty: accepted
  } cases[] = {
      {{}, 0.0, "Ungültige Audiodauer"},
      {{{0, 1, 1}}, -1.0, "Ungültige Audiodauer"},
      {{{0, 1, 1}}, inf, "Ungültige Audiodauer"},
      {{{0, 1, 1}}, std::nan(""), "Ungültige Audiodauer"},
      {{{0, 1e-320, 1}}, 1e-320, ""},  // a subnormal duration is a duration
      {{}, 9.0, "Bitte mindestens einen Bereich auswählen"},
      {{{0, 5, 1}, {5, 9, 2}}, 9.0, ""},  // touching
      {{{0, 5, 1}, {4.9, 9, 2}}, 9.0, bad},
      {{{8, 9.05, 1}}, 9.0, ""},
      {{{8, 9.051, 1}}, 9.0, bad},
      {{{0, 1, 1}, {2, 3, 3}}, 9.0, ""},
      {{{0, 1, 1}, {2, 3, 1}}, 9.0, bad},
      {{{0, 1, 2}, {2, 3, 1}}, 9.0, bad},
      {{{0, 1, 0}}, 9.0, bad},
      {{{-0.1, 1, 1}}, 9.0, bad},
      {{{1, 1, 1}}, 9.0, bad},
      {{{2, 1, 1}}, 9.0, bad},
      {{{std::nan(""), 1, 1}}, 9.0, bad},
      {{{0, inf, 1}}, 9.0, bad},
  };
  for (const auto& c : cases) {
    auto checked = validate_audio_regions(c.regions, c.duration);
    // An accepted list has an empty error message, so this one comparison covers both the accepted
    // and the refused cases.
    EXPECT_EQ(checked.error_message(), c.error)
        << c.regions.size() << " regions, duration " << c.duration
        << (c.regions.empty()
                ? ""
                : ", first " + std::to_string(c.regions[0].start) + "–" + std::to_string(c.regions[0].end));
  }
}

}  // namespace
}  // namespace lumora::audio_edit
