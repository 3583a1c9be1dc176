// An outside tool's analysis file as the audio analysis import reads it: read strictly, and a document
// that was read, written again as ten-value entries, reads back to the same entries.
#include "audio_analysis/external_analysis.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      "[]",
      R"({"results":[]})",
      R"({"tool":"x","results":[{"filepath":"/m/a.mp3","bpm":120,"tempoConfidence":0.5,"key":"C","scale":"major","keyStrength":0.25,"danceability":1,"genre":"Rock","mood":"froh","engineVersion":"t 1","extra":{"a":[1]}}]})",
      R"([["/m/a.mp3",120.5,null,"A","minor",null,0.1,null,"ruhig",null],{"path":"/m/b.mp3"}])",
      R"([{"path":"/m/a.mp3","key":"C","musicalKey":"D"}])",
      R"([{"path":"/m/a.mp3","bpm":"120","genre":["a"]}])",
      R"({"results":[],"results":[]})",
      R"([{"file":"/m/\u00e4.mp3","bpm":1e308,"danceability":-0.0}])",
  };
}

}  // namespace lumora::fuzz

// Checks a round trip: parse the input, write its entries in the positional form, parse that and
// compare. Both parses use the same reader, so the rewritten text must meet the same strict rules
// as the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  auto document = audio_analysis::parse_external_audio_analysis(fuzz::text_of(data, size));
  if (!document) {
    // Refusing is fine, but the error must carry a text.
    if (document.error_message().empty()) fuzz::fail("a refused file without a reason");
    return 0;
  }
  Json again = Json::array();
  for (const auto& e : document->entries) {
    // The position alone says what a value is, so the order must match the reader's, and an absent
    // value still has to fill its slot or the later ones would shift.
    again.push_back(Json::array(
        {e.path, optional_json(e.bpm), optional_json(e.tempo_confidence), optional_json(e.musical_key),
         optional_json(e.musical_scale), optional_json(e.key_strength), optional_json(e.danceability),
         optional_json(e.genre_labels), optional_json(e.mood_labels), optional_json(e.engine_version)}));
  }
  // The rewritten document is a bare array without the "results" wrapper, so only the entries are
  // compared, not other fields such as "tool".
  auto reread = audio_analysis::parse_external_audio_analysis(again.dump());
  if (!reread || reread->entries != document->entries) fuzz::fail("entries written again read differently");
  return 0;
}
