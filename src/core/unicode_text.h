// White space and letter case of user texts in the Unicode sense: search words and place levels are
// typed by people, so a no-break space separates words like a plain one and "HÖHE" reads as "höhe".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumora {

// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);

// The text without leading Unicode white space.
std::string_view trim_unicode_start(std::string_view text);

// The pieces between runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_unicode_whitespace(std::string_view text);

// Every piece between occurrences of `separator`, empty pieces included.
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator);

// The parts with `separator` between them.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// Lower case for ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters; other text unchanged.
std::string unicode_lower(std::string_view text);

}  // namespace lumora
