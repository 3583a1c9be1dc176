// Resampling a picture to an exact pixel size with the Lanczos filter of radius 3.
#pragma once

#include <cstdint>

#include <vips/vips8>

namespace lumora::imaging {

// `image` resampled to exactly width × height, proportions not kept; the pixels unchanged when the size
// already is that. A side the library's scale factor rounds one off is cut or repeated at the edges.
// Lazy: the pixels are computed as the result is written. Throws the library's error.
vips::VImage resize_exact(const vips::VImage& image, std::int64_t width, std::int64_t height);

}  // namespace lumora::imaging
