// Turning a picture file in place by a quarter turn. The turn runs in a child copy of our own
// executable (--internal-rotate-image), so a decoder fault on a broken file ends the child, never
// the application; this header holds both sides.
//
// The picture is decoded whole (a damaged one is refused), put upright as its EXIF orientation says,
// turned, and written back in its own format with its metadata (EXIF, XMP, ICC profile) and the
// orientation tag reset to 1, so every viewer shows the same turned picture. A JPEG whose sides are
// whole blocks is instead turned block by block, without loss, to the same picture as shown. The
// new bytes go to a hidden temporary file in the same folder that is flushed and renamed over the
// original: the original is replaced whole or not at all. Files we cannot write back in their own
// format are refused and left as they were.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lumora::imaging {

inline constexpr const char* kRotateChildFlag = "--internal-rotate-image";

// Turns the picture at `path` by `angle` degrees clockwise, 90 or 270. German messages for a file
// that is no picture, a format we cannot write ("Dieses Bildformat kann nicht gedreht werden: {}"),
// a file of several pages or frames, a picture over the pixel budget; the system's text for a failed
// write.
Status turn_image_file(const std::string& path, int angle);

// The child's side: exactly "<exe> --internal-rotate-image <angle> <file>". Returns the exit code;
// a refusal is written to standard error as one line.
int run_rotate_child(const std::vector<std::string>& args);

// The executable started as the child: our own by default; tests name the real application.
void set_rotate_child_executable(std::optional<std::string> path);
Result<std::string> rotate_child_executable();

}  // namespace lumora::imaging
