// The check of the small JPEG pictures an editor package holds (filmstrip frames): that the bytes
// decode as a whole picture, and its size. Decoding is done by libjpeg-turbo.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::editor {

// The largest filmstrip picture.
inline constexpr int kFrameMaxWidth = 192;
inline constexpr int kFrameMaxHeight = 108;

struct JpegSize {
  int width = 0;
  int height = 0;
};

// The picture's size once it decoded without an error or a warning of the decoder, whose text is
// the error otherwise. A picture whose header already names a size beyond the filmstrip's is not
// decoded (it can never pass) and answers that size.
Result<JpegSize> decode_jpeg(std::string_view bytes);

// 1 to 192 pixels wide and 1 to 108 high.
bool is_frame_size(const JpegSize& size);

// The outline a stored frame must have: at least two bytes, FF D8 first and FF D9 last.
bool has_jpeg_markers(std::string_view bytes);

}  // namespace lumora::editor
