/*
 * Turns the raw bytes that command-line tools print into usable text: lossy decoding comes before
 * trimming, and the upper-casing works byte by byte without the locale.
 */
#include "media/tool_output.h"

#include "core/utf8.h"

namespace lumora::media {

std::string trimmed_output_text(std::string_view bytes) {
  return std::string(trim_blanks(to_utf8_lossy(bytes)));
}

std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them; "a\r\nb\n" gives "a" and "b", with no
  // empty last line.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

}  // namespace lumora::media
