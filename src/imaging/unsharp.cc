#include "imaging/unsharp.h"

#include <array>

namespace lumora::imaging {

namespace {

constexpr std::array<SharpenStrength, 3> kStrengths = {{
    {"light", 2.0, 2, "sharp-leicht"},
    {"medium", 3.5, 1, "sharp-mittel"},
    {"strong", 5.0, 0, "sharp-stark"},
}};

}  // namespace

std::optional<SharpenStrength> sharpen_strength(std::string_view name) {
  for (const SharpenStrength& strength : kStrengths)
    if (strength.name == name) return strength;
  return std::nullopt;
}

vips::VImage unsharp_mask(const vips::VImage& image, double sigma, int threshold) {
  using vips::VImage;
  // The blur comes back in the picture's format (rounded for integer samples); the difference is
  // taken in a signed format wide enough for 16-bit samples.
  const VImage blurred = image.gaussblur(sigma);
  const VipsBandFormat wide = vips_band_format_isint(image.format()) ? VIPS_FORMAT_INT : VIPS_FORMAT_DOUBLE;
  const VImage c = image.cast(wide), difference = c - blurred.cast(wide);
  const VImage pushed = (difference.abs() > threshold).ifthenelse(c + difference, c);
  // The cast back clips to the format's range.
  return pushed.cast(image.format()).copy(VImage::option()->set("interpretation", image.interpretation()));
}

}  // namespace lumora::imaging
