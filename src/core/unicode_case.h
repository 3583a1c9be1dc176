// Letter case in the full Unicode sense, through ICU, in a file of its own so that the other text
// helpers and their readers (the search language among them) need no ICU.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

// The full Unicode lower-case mapping of every letter (ICU's root rules, so "Ä" reads as "ä" and "İ"
// as "i̇"), for telling apart words that people type in several ways. Invalid UTF-8 reads as U+FFFD.
std::string unicode_full_lower(std::string_view text);

}  // namespace lumora
