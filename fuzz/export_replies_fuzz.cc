// What the region exports read from outside: the markers the page sends and the catalogue keeps (as
// the bridge parses messages), and the size a file server's probe of a cut reports.
//
// An input starting with "P" is a probe reply (the rest); anything else a marker list.
#include <cmath>

#include "audio_edit/markers.h"
#include "core/json.h"
#include "fuzz.h"
#include "video_edit/region_export.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      R"([{"id":"a","time":1.5},["b",2]])",
      R"([{"time":1,"id":"x","farbe":"rot"}])",
      R"([{"id":"a"},{"id":"a","id":"b","time":1}])",
      R"([["file-start",0],[1,2],{"id":"","time":1e308}])",
      R"(P{"streams":[{"codec_type":"video","width":1920,"height":1080}]})",
      R"(P{"streams":[{"codec_type":"audio"},{"codec_type":"video","width":-1,"height":2.5}]})",
      R"(P{"streams":{"codec_type":"video"}})",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  std::string_view text = fuzz::text_of(data, size);

  if (!text.empty() && text[0] == 'P') {
    auto parsed = parse_json_unique_keys(text.substr(1));
    if (!parsed) return 0;
    auto found = video_edit::probe_stream_size(*parsed);
    if (found && (found->first <= 0 || found->second <= 0)) fuzz::fail("a size that is not positive");
    return 0;
  }

  auto parsed = parse_json_unique_keys(text);
  if (!parsed || !parsed->is_array()) return 0;
  std::vector<audio_edit::AudioMarker> markers;
  try {
    for (const Json& item : *parsed) markers.push_back(item.get<audio_edit::AudioMarker>());
  } catch (const std::exception&) {
    return 0;
  }
  // What is stored reads back as the same list (a time beyond a double is stored as null).
  for (const auto& m : markers)
    if (!std::isfinite(m.time)) return 0;
  const std::string stored = Json(markers).dump();
  auto again = parse_json_unique_keys(stored);
  if (!again) fuzz::fail("a stored list that does not parse");
  std::size_t i = 0;
  for (const Json& item : *again) {
    auto back = item.get<audio_edit::AudioMarker>();
    const auto& m = markers[i++];
    if (back.id != m.id || back.time != m.time) fuzz::fail("a marker stored wrongly");
  }
  return 0;
}
