// Carrying the colour profile of a JPEG into another JPEG. A profile lies in one or more APP2
// segments that begin "ICC_PROFILE\0"; they are copied whole, in their order, right after the
// start-of-image marker of the target. Everything else of both files stays as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::imaging {

// The profile segments of a JPEG's header (fill bytes before a marker included), concatenated in
// file order; empty for bytes that are no JPEG or hold no profile. The scan stops at the start of
// the image data, at the end marker and at the first malformed segment, keeping what came before.
std::string jpeg_icc_segments(std::string_view jpeg);

// The profile that segments (as jpeg_icc_segments gives them) carry: their data joined in the order
// of their chunk numbers. Empty when there are none.
std::string icc_profile_of_segments(std::string_view segments);

// jpeg_icc_segments of the file at `path`; empty, without reading it whole, for a file that does not
// begin as a JPEG. The system's text when it cannot be read.
Result<std::string> jpeg_icc_segments_of_file(const std::string& path);

// `jpeg` with `segments` inserted right after its start-of-image marker; nothing when there is
// nothing to insert or `jpeg` is no JPEG.
std::optional<std::string> with_icc_segments(std::string_view jpeg, std::string_view segments);

// Copies the profile of the file at `source` into the JPEG at `output`, which is rewritten only when
// both are JPEGs and the source has a profile. The system's text when a file cannot be read or written.
Status preserve_jpeg_icc_profile(const std::string& source, const std::string& output);

}  // namespace lumora::imaging
