// Reading what ffmpeg and ffprobe print: lines, trimmed text, upper-cased names.
#pragma once

#include "core/text.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::media {

// White space (blank, tab, line breaks, form feed, vertical tab) removed from both ends.
inline std::string_view trim_blanks(std::string_view text) { return trim_ascii_whitespace(text); }

// The bytes as UTF-8 text (invalid sequences replaced), trimmed: how tool diagnostics become
// messages.
std::string trimmed_output_text(std::string_view bytes);

// Lines split at "\n", a carriage return before it dropped.
std::vector<std::string_view> split_lines(std::string_view text);

// ASCII letters a–z raised, every other byte unchanged.
std::string ascii_upper(std::string_view text);

// A number as the tools print it: the whole text, with an optional sign ("+" too), nothing
// trimmed. For double also "1e3", "inf" and "nan" (callers judge finiteness).
template <class T>
std::optional<T> parse_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace lumora::media
