// A quarter turn of a JPEG without decoding it: the compressed blocks are rearranged, so the
// picture loses nothing however often it is turned. Only pictures whose sides are whole blocks can
// be turned this way; for the others the caller decodes and re-encodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::imaging {

// `bytes` turned by `angle` (90 or 270) degrees clockwise as it is shown: `orientation` is the EXIF
// orientation the file's reader found (none counts as 1). Every marker is kept; in the EXIF block
// the orientation becomes 1, the stored pixel size follows the turn and the embedded preview (of
// the old picture) is unlinked, and the restart interval stays. Nothing when the turn cannot be done without
// loss or the EXIF block does not agree with `orientation`.
std::optional<std::string> turn_jpeg_losslessly(std::string_view bytes, int angle,
                                                std::optional<std::uint32_t> orientation);

// The restart interval of a JPEG (its DRI segment), 0 without one.
unsigned int jpeg_restart_interval(std::string_view bytes);

// `turned`, a turn of the JPEG `original`, with the original's comments where the writer left them
// out, and an XMP orientation set to 1 as the EXIF one is.
std::string with_original_jpeg_markers(std::string_view original, std::string turned);

}  // namespace lumora::imaging
