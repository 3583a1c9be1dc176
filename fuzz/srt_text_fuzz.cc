// What ffmpeg writes as the SRT of an audio file's text track, decoded and filtered as the text track
// reader does: every kept line is a text line, and nothing is made up.
#include <algorithm>

#include "audio_analysis/text_track.h"
#include "core/utf8.h"
#include "fuzz.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  return {
      "1\n00:00:01,000 --> 00:00:02,000\nErste Zeile\nZweite Zeile\n\n2\n00:00:03,000 --> "
      "00:00:04,000\nDritte\n",
      "1\r\n00:00:00,000 --> 00:00:01,000\r\n\xc2\xa0 Einger\xc3\xbc"
      "ckt\r\n1999\r\n\r\n19 99\r\nPfeil --> x",
      "\xff\xfe\r\r\n\xe3\x80\x80"
      "12\n\t\n",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  std::string decoded = to_utf8_lossy(fuzz::text_of(data, size));
  std::string text = audio_analysis::srt_to_text(decoded);
  if (text.size() > decoded.size()) fuzz::fail("more text than the input held");
  if (text.empty()) return 0;
  std::string_view rest = text;
  while (true) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    std::string_view trimmed = trim_unicode_whitespace(line);
    if (trimmed.empty()) fuzz::fail("a blank line was kept");
    if (trimmed.find("-->") != std::string_view::npos) fuzz::fail("a timing line was kept");
    if (std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; }))
      fuzz::fail("a cue number was kept");
    if (decoded.find(line) == std::string::npos) fuzz::fail("a kept line is not in the input");
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
