// Small text helpers shared by the tool readers, the EXIF formatting and the search language.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

// ASCII white space (blank, tab, line breaks, form feed, vertical tab) removed from both ends.
std::string_view trim_ascii_whitespace(std::string_view text);

// Decimal text: optional sign, digits with an optional fraction, optional exponent; the whole text
// must be the number ("inf", "nan" and hexadecimal forms are not numbers here).
std::optional<double> parse_decimal_text(std::string_view text);

// Seconds from "90", "1:30" or "0:01:30": each part a non-negative number, later parts below 60.
std::optional<double> parse_duration_text(std::string_view text);

// Every byte for which `keep` is false written as "%XX" (upper-case hex), the others as they are.
// Callers choose the set: a URL query, a file: URI for SQLite.
std::string percent_encode(std::string_view text, bool (*keep)(unsigned char));

}  // namespace lumora
