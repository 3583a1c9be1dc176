// The regions of a cut plan or an export as the page sends them (the `regions` argument, parsed as
// the bridge parses messages), their check against a duration, and the names of a folder's files
// as the export-number reservation reads them.
//
// An input starting with "N" is a folder entry's name instead: the rest after the first newline,
// with the text before it as the prefix.
#include <cmath>

#include "audio_edit/export_numbers.h"
#include "audio_edit/regions.h"
#include "core/json.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      R"([{"start":1,"end":2,"number":1},[2.5,4,3]])",
      R"([{"start":1.0,"end":2.0,"number":1.0}])",
      R"([{"start":0,"end":5,"number":1},{"start":5,"end":9.05,"number":2}])",
      R"([[1,2],{"start":"1","end":2,"number":-1}])",
      R"([{"start":1,"start":2,"end":3,"number":1}])",
      R"([[-0.1,1e308,18446744073709551615]])",
      "NInterview.\nInterview.07_B02.wav",
      "NInterview.\nInterview.+9_B01",
      "NInterview.\nInterview.18446744073709551616_B3x.wav",
      "N.\n._B0",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using namespace lumora::audio_edit;
  std::string_view text = fuzz::text_of(data, size);

  if (!text.empty() && text[0] == 'N') {
    std::string_view rest = text.substr(1);
    auto newline = rest.find('\n');
    std::string_view prefix = rest.substr(0, newline);
    std::string_view name = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    if (export_number_in_name(name, prefix)) {
      if (name.substr(0, prefix.size()) != prefix ||
          name.find("_B", prefix.size()) == std::string_view::npos) {
        fuzz::fail("a number taken from a name that is no export of the prefix");
      }
    }
    std::string path(name);
    for (bool reencode : {false, true}) {
      std::string out = audio_export_path(path, 7, 1, reencode);
      if (out.find("_B01.") == std::string::npos) fuzz::fail("an export name without its region");
    }
    (void)export_stem(path);
    return 0;
  }

  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return 0;
  auto regions = read_audio_regions(*parsed);
  if (!regions) return 0;
  for (double duration : {9.0, 0.0, 1e-320, std::nan("")}) {
    if (!validate_audio_regions(*regions, duration)) continue;
    double previous = 0;
    std::uint64_t number = 0;
    for (const auto& r : *regions) {
      if (!(r.start >= previous && r.end > r.start && r.number > number && r.end <= duration + 0.05)) {
        fuzz::fail("an invalid region accepted");
      }
      previous = r.end;
      number = r.number;
    }
  }
  // What the plan answers reads back as the same regions.
  Json written = Json::array();
  for (const auto& r : *regions) written.push_back(Json(r));
  auto again = read_audio_regions(written);
  if (again) {
    for (std::size_t i = 0; i < regions->size(); ++i) {
      const auto& a = (*regions)[i];
      const auto& b = (*again)[i];
      if (a.number != b.number || (std::isfinite(a.start) && a.start != b.start))
        fuzz::fail("a region written wrongly");
    }
  } else {
    bool finite = true;
    for (const auto& r : *regions) finite = finite && std::isfinite(r.start) && std::isfinite(r.end);
    if (finite) fuzz::fail("finite regions that do not read back");
  }
  return 0;
}
