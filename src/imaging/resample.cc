/*
 * Scales width and height by separate factors, then corrects the size when the library's rounding
 * misses the target.
 */
#include "imaging/resample.h"

namespace lumora::imaging {

using vips::VImage;

VImage resize_exact(const VImage& image, std::int64_t width, std::int64_t height) {
  if (width == image.width() && height == image.height()) return image;
  VImage out = image.resize(static_cast<double>(width) / image.width(),
                            VImage::option()
                                ->set("vscale", static_cast<double>(height) / image.height())
                                ->set("kernel", VIPS_KERNEL_LANCZOS3));
  // EXTEND_COPY repeats the edge pixels into a missing row or column; the default would leave it
  // black.
  if (out.width() != width || out.height() != height)
    out = out.gravity(VIPS_COMPASS_DIRECTION_CENTRE, static_cast<int>(width), static_cast<int>(height),
                      VImage::option()->set("extend", VIPS_EXTEND_COPY));
  return out;
}

}  // namespace lumora::imaging
