// The largest image any decoder of ours agrees to decode, counted as width × height of the image
// as its file declares it, before a single pixel is decoded. Per-side limits do not catch a grid or
// a header that claims 100,000 × 100,000 in a few bytes; the area does. 200 million pixels hold
// every camera and phone photo and most panoramas, and stay within a few GiB decoded.
#pragma once

#include <cstdint>

namespace lumora {

inline constexpr std::uint64_t kPixelBudget = 200'000'000;

// True when a width × height image may be decoded: both sides positive and the area within budget.
constexpr bool fits_pixel_budget(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return false;
  // Either side alone above the budget would overflow nothing, but stops the product early.
  if (width > kPixelBudget || height > kPixelBudget) return false;
  return width * height <= kPixelBudget;
}

// Largest decoded image held in memory at once (bytes of pixel data): the budget's pixels at 16-bit
// RGB would not fit, so deep images are bounded by their bytes as well.
inline constexpr std::uint64_t kDecodedBytesBudget = 1ull << 30;

}  // namespace lumora
