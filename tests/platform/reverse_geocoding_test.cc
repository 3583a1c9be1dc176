// Reverse-geocoding answers and request texts; the requests themselves go through the EXIF store's
// tests, against a stand-in service.
#include "platform/reverse_geocoding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumora::platform {
namespace {

// Coordinates are written with exactly six decimals, rounded rather than cut. 9.9999996 therefore
// carries into the whole part and becomes 10.000000, and 53.55 is filled up with zeros.
TEST(GeocoderFormat, CoordinatesAndUrl) {
  EXPECT_EQ(format_coordinate(53.55), "53.550000");
  EXPECT_EQ(format_coordinate(-0.1278), "-0.127800");
  EXPECT_EQ(format_coordinate(9.9999996), "10.000000");
  EXPECT_EQ(format_coordinate(0.0), "0.000000");
  // The base address ends in a slash here, and the result has just one slash before "reverse".
  // Both coordinates appear in the same six-decimal form as above.
  EXPECT_EQ(reverse_geocoding_url("https://geo.example/", 53.55, -0.1278, 10),
            "https://geo.example/reverse?format=jsonv2&lat=53.550000&lon=-0.127800&zoom=10&addressdetails=1"
            "&accept-language=de");
}

// A key is the coordinate in thousandths of a degree, rounded to a whole number: 53.5504 is
// 53550.4 thousandths and gives 53550, while 53.5506 gives 53551.
TEST(GeocoderFormat, CellKeysRoundHalvesAwayFromZeroAndRejectNonFinite) {
  EXPECT_EQ(coordinate_cell_key(53.5504), 53550);
  EXPECT_EQ(coordinate_cell_key(53.5506), 53551);
  EXPECT_EQ(coordinate_cell_key(-53.5506), -53551);
  // 0.0025 is 2.5 thousandths, exactly on a half. Rounding halves to the even neighbour would give
  // 2, so this line and the next pin the direction on both sides of zero.
  EXPECT_EQ(coordinate_cell_key(0.0025), 3);
  EXPECT_EQ(coordinate_cell_key(-0.0025), -3);
  EXPECT_EQ(coordinate_cell_key(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
  EXPECT_EQ(coordinate_cell_key(std::numeric_limits<double>::infinity()), std::nullopt);
  // A finite number can be refused too: a thousand times 1e300 is far beyond a 64-bit integer, so
  // the result is empty instead of an overflowed key.
  EXPECT_EQ(coordinate_cell_key(1e300), std::nullopt);
}

TEST(GeocoderAnswer, CoarsePlaceName) {
  struct Case {
    const char* name;
    const char* answer;
    std::optional<std::string> expected;
  };
  // Parts run from the smallest place to the country, and a part equal to an earlier one is left
  // out only if its bytes match. The display name steps in only when there is an address object
  // that yields no usable part; without such an object the result is empty even if a display name
  // is there.
  const std::vector<Case> cases = {
      {"city, state, country", R"({"address":{"country":"Deutschland","state":"Bayern","city":"München"}})",
       "München, Bayern, Deutschland"},
      {"equal city and county once", R"({"address":{"city":"Köln","county":"Köln","country":"Deutschland"}})",
       "Köln, Deutschland"},
      {"repeat compared byte for byte", R"({"address":{"town":"Celle","county":"celle"}})", "Celle, celle"},
      {"all seven keys in order",
       R"({"address":{"country":"G","state":"F","county":"E","municipality":"D","village":"C","town":"B","city":"A"}})",
       "A, B, C, D, E, F, G"},
      {"only a postcode: display name",
       R"({"display_name":"20095, Deutschland","address":{"postcode":"20095"}})", "20095, Deutschland"},
      {"only a postcode, no display name", R"({"address":{"postcode":"20095"}})", std::nullopt},
      {"non-string parts skipped", R"({"address":{"city":7,"state":null,"country":"Island"}})", "Island"},
      {"no address: display name unused", R"({"display_name":"Atlantik","error":"Unable to geocode"})",
       std::nullopt},
      {"address not an object", R"({"address":"Hamburg","display_name":"Hamburg"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(coarse_place_name(Json::parse(c.answer)), c.expected);
  }
}

// In contrast to the coarse name, the path runs from the country down, and repeats are found
// without regard to case: the city "hamburg" vanishes after the state "Hamburg".
TEST(GeocoderAnswer, HierarchicalLocationPath) {
  struct Case {
    const char* name;
    const char* entry;
    // The first text is the path and the second the label. The label is the display name as it
    // came, blanks included, or the path itself when the answer has no display name.
    std::optional<ResolvedLocation> expected;
  };
  // Path parts are trimmed, and those left empty are skipped. A road is no level of the path, so
  // an address with nothing but a road gives no location, although a display name is present.
  const std::vector<Case> cases = {
      {"city repeating the state is dropped",
       R"({"display_name":"Hamburg, Deutschland","address":{"country":"Deutschland","state":"Hamburg","city":"hamburg"}})",
       ResolvedLocation{"Deutschland \u203a Hamburg", "Hamburg, Deutschland"}},
      {"largest to smallest, trimmed, no label",
       R"({"address":{"hamlet":" Weiler ","city":"Stadt","county":"Kreis","country":"Land","road":"Weg"}})",
       ResolvedLocation{"Land \u203a Kreis \u203a Stadt \u203a Weiler",
                        "Land \u203a Kreis \u203a Stadt \u203a Weiler"}},
      {"label not trimmed", R"({"display_name":" X ","address":{"island":"Sylt"}})",
       ResolvedLocation{"Sylt", " X "}},
      {"only a road", R"({"display_name":"Hauptstraße","address":{"road":"Hauptstraße"}})", std::nullopt},
      {"blank parts only", R"({"address":{"city":"  ","state":""}})", std::nullopt},
      {"no address", R"({"error":"Unable to geocode"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hierarchical_location_path(Json::parse(c.entry)), c.expected);
  }
}

}  // namespace
}  // namespace lumora::platform
