// Sharpening by unsharp masking: each value pushed away from its Gaussian-blurred neighbourhood by
// the difference between them, where that difference exceeds a threshold.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <vips/vips8>

namespace lumora::imaging {

// One of the fixed strengths the user picks from.
struct SharpenStrength {
  std::string_view name;    // as the page sends it
  double sigma;             // of the Gaussian blur, in pixels
  int threshold;            // smallest difference, in channel units, that is pushed
  std::string_view suffix;  // of the output's name
};

// "light", "medium" or "strong", compared exactly; nothing for any other text.
std::optional<SharpenStrength> sharpen_strength(std::string_view name);

// c + (c − b) wherever |c − b| > threshold, else c, for every value c of every band (alpha too) with b
// the library's Gaussian blur of the picture; clamped to the range of the band format and given back
// in the picture's own format and interpretation. Lazy and computed in strips as it is written, so a
// large picture is never held whole as numbers wider than its own. Throws the library's error.
vips::VImage unsharp_mask(const vips::VImage& image, double sigma, int threshold);

}  // namespace lumora::imaging
