// The place service's answer body, as the catalogue's place names and the place search read it:
// a place path holds each of its parts once and none of them empty.
#include <cctype>

#include "core/json.h"
#include "fuzz.h"
#include "platform/reverse_geocoding.h"

namespace lumora::fuzz {

// Compares byte by byte, so a multi-byte letter such as Ä does not match ä. The length test comes
// first because the loop indexes both texts with one counter.
bool same_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Some parts here repeat, exactly ("Berlin" as city and state) or but for case ("BAYERN" and
// "Bayern"), which exercises the duplicate check below.
std::vector<std::string> seeds() {
  return {
      R"({"display_name":"Mitte, Berlin, Deutschland","address":{"city":"Berlin","state":"Berlin",)"
      R"("country":"Deutschland","county":7}})",
      R"([{"address":{"country":" Deutschland ","state":"BAYERN","county":"Bayern","village":"\t"},)"
      R"("display_name":5},{"address":[]},{"display_name":"x"},3])",
      R"({"address":{},"display_name":"Nur der Name"})",
      R"({"address":{"hamlet":"a","island":"A","town":"b"},"address":{"country":"c"}})",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto answer = parse_json(fuzz::text_of(data, size));
  if (!answer) return 0;
  (void)platform::coarse_place_name(*answer);
  // A single answer is wrapped in an array, so one loop serves both the place lookup and the
  // search list. Elements that are no objects, like the 3 in a seed, reach the reader as well.
  auto entries = answer->is_array() ? *answer : Json::array({*answer});
  for (const auto& entry : entries) {
    auto location = platform::hierarchical_location_path(entry);
    if (!location) continue;
    // The path may never be empty; an empty label is tolerated only if the entry has a
    // "display_name".
    if (location->path.empty() || (location->label.empty() && !entry.contains("display_name")))
      fuzz::fail("a place without its path");
    // A part that holds the separator itself cannot be told apart again.
    if (entry.dump().find("\u203a") != std::string::npos) continue;
    std::vector<std::string> parts;
    std::string_view rest = location->path;
    const std::string_view separator = " \u203a ";
    // Splits the path at each separator: "a › b › c" gives three parts. The part is stored before
    // the end test, so the last one is kept, and a separator at the very end yields an empty part
    // that the check below reports.
    while (true) {
      auto at = rest.find(separator);
      parts.emplace_back(rest.substr(0, at));
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + separator.size());
    }
    // Each part is compared with the earlier ones only, which covers every pair once.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (parts[i].empty()) fuzz::fail("an empty part of a place path");
      for (std::size_t j = 0; j < i; ++j)
        if (fuzz::same_ignoring_ascii_case(parts[i], parts[j]))
          fuzz::fail("a part of a place path given twice");
    }
  }
  return 0;
}
