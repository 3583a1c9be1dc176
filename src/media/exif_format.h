// Text rules for EXIF values, shared by the EXIF reader and its tests.
#pragma once

#include "core/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::media::exif_format {

// "YYYY:MM:DD HH:MM:SS" as a whole, the date and time taken as they stand as if they were UTC.
// Anything else (zero dates, blanks, trailing text, out-of-range fields) gives nothing.
std::optional<std::int64_t> parse_exif_datetime(std::string_view text);

// The shortest decimal text that reads back as `value`, never in exponent form ("2.8", "125",
// "0.3333333333333333").
std::string decimal(double value);

// White space removed from both ends (ASCII white space, as cameras pad their texts).
inline std::string_view trim_space(std::string_view text) { return trim_ascii_whitespace(text); }

}  // namespace lumora::media::exif_format
