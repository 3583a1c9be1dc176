/*
 * Turns a picture into three hexadecimal texts and stores them, or the reason there are none, in
 * the asset's asset_analysis row. Decoded RGB pixels become one grey plane and three colour
 * planes, which resample shrinks to tiny fixed sizes, so that pictures of different dimensions
 * give texts of equal length. Comparisons between the grey samples yield the two bit hashes, and
 * counting the colour samples yields the histogram. The sizes, the comparison rules and the bit
 * order all shape the stored text, so results made before and after a change to one of them are
 * not comparable.
 */
#include "media/visual_hash.h"

#include <algorithm>
#include <cmath>

#include "core/time.h"
#include "media/image_input.h"

namespace lumora::media {

// Bits past the end still shift the value, which pads on the right: the bits 1, 0, 1 give 1010,
// the digit "a".
std::string bits_to_hex(const std::vector<bool>& bits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve((bits.size() + 3) / 4);
  for (std::size_t i = 0; i < bits.size(); i += 4) {
    unsigned value = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      value <<= 1;
      if (i + j < bits.size() && bits[i + j]) value |= 1;
    }
    out.push_back(kDigits[value]);
  }
  return out;
}

namespace {

// One plane of samples, resampled separably with the triangle kernel max(0, 1 - |d|), d measured in
// input samples and widened by the reduction factor when reducing.
struct Plane {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> samples;
};

// For each output sample, gives the first input sample it reads and the weights from there on.
// Reducing 4 samples to 2, output 0 has its centre at 1.0 and reads inputs 0 to 2 with raw weights
// 0.75, 0.75 and 0.25, which become about 0.43, 0.43 and 0.14.
std::vector<std::pair<std::uint32_t, std::vector<float>>> triangle_weights(std::uint32_t in,
                                                                           std::uint32_t out) {
  std::vector<std::pair<std::uint32_t, std::vector<float>>> table(out);
  double ratio = static_cast<double>(in) / static_cast<double>(out);
  // When enlarging, the ratio is below 1 and the kernel keeps its width of one input sample to
  // either side, which interpolates between neighbours.
  double scale = std::max(ratio, 1.0);
  double support = scale;
  for (std::uint32_t x = 0; x < out; ++x) {
    double center = (x + 0.5) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(center - support));
    auto right = static_cast<std::int64_t>(std::ceil(center + support));
    // The window is cut at the plane's borders but keeps at least one sample; this needs an input
    // size of at least 1.
    left = std::clamp<std::int64_t>(left, 0, in - 1);
    right = std::clamp<std::int64_t>(right, left + 1, in);
    std::vector<float> weights;
    double sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      double d = (static_cast<double>(i) + 0.5 - center) / scale;
      double w = std::max(0.0, 1.0 - std::abs(d));
      weights.push_back(static_cast<float>(w));
      sum += w;
    }
    if (sum > 0) {
      // Weights that add up to 1 keep the brightness unchanged, also at the borders, where part of
      // the kernel is cut off.
      for (auto& w : weights) w = static_cast<float>(w / sum);
    }
    table[x] = {static_cast<std::uint32_t>(left), std::move(weights)};
  }
  return table;
}

// Works in two passes, first along the rows to the new width, then down the columns to the new
// height. The intermediate plane stays unrounded, so rounding happens once, at the end.
Plane resample(const Plane& in, std::uint32_t width, std::uint32_t height) {
  auto columns = triangle_weights(in.width, width);
  Plane across{width, in.height, std::vector<float>(static_cast<std::size_t>(width) * in.height)};
  for (std::uint32_t y = 0; y < in.height; ++y) {
    const float* row = &in.samples[static_cast<std::size_t>(y) * in.width];
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto& [start, weights] = columns[x];
      float value = 0;
      for (std::size_t k = 0; k < weights.size(); ++k) value += row[start + k] * weights[k];
      across.samples[static_cast<std::size_t>(y) * width + x] = value;
    }
  }
  auto rows = triangle_weights(in.height, height);
  Plane out{width, height, std::vector<float>(static_cast<std::size_t>(width) * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& [start, weights] = rows[y];
    for (std::uint32_t x = 0; x < width; ++x) {
      float value = 0;
      for (std::size_t k = 0; k < weights.size(); ++k)
        value += across.samples[(start + k) * width + x] * weights[k];
      // Whole numbers from 0 to 255 let the callers cast samples to integers without losing a
      // fraction, and keep the histogram index in range.
      out.samples[static_cast<std::size_t>(y) * width + x] = std::clamp(std::round(value), 0.0f, 255.0f);
    }
  }
  return out;
}

}  // namespace

// Width and height must both be at least 1, as the resampling divides by sums over existing
// samples and reads from them.
ImageSignature image_signature_from_rgb(const std::uint8_t* pixels, std::uint32_t width,
                                        std::uint32_t height) {
  std::size_t count = static_cast<std::size_t>(width) * height;
  Plane grey{width, height, std::vector<float>(count)};
  Plane channels[3];
  for (auto& c : channels) c = Plane{width, height, std::vector<float>(count)};
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = pixels + i * 3;
    // The three weights add up to 1, so grey stays within 0 to 255; pure green (0, 255, 0) gives
    // 182.
    grey.samples[i] = std::round(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]);
    for (int c = 0; c < 3; ++c) channels[c].samples[i] = p[c];
  }

  ImageSignature signature;
  std::vector<bool> bits;
  // Nine columns give eight left-to-right comparisons in each of eight rows. The comparison is
  // strict, so a flat area gives zeros.
  Plane wide = resample(grey, 9, 8);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      bits.push_back(wide.samples[y * 9 + x] > wide.samples[y * 9 + x + 1]);
  // The same from top to bottom with nine rows. These 64 bits follow the 64 horizontal ones, which
  // makes 32 hex digits together.
  Plane tall = resample(grey, 8, 9);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x)
      bits.push_back(tall.samples[y * 8 + x] > tall.samples[(y + 1) * 8 + x]);
  signature.visual_hash = bits_to_hex(bits);

  Plane square = resample(grey, 16, 16);
  std::uint32_t sum = 0;
  for (float v : square.samples) sum += static_cast<std::uint32_t>(v);
  // The division drops the fraction, and a sample equal to the mean counts as set: a picture of
  // one even grey gives 64 times "f".
  std::uint32_t mean = sum / 256;
  bits.clear();
  for (float v : square.samples) bits.push_back(static_cast<std::uint32_t>(v) >= mean);
  signature.perceptual_hash = bits_to_hex(bits);

  Plane small[3];
  for (int c = 0; c < 3; ++c) small[c] = resample(channels[c], 32, 32);
  std::uint32_t bins[64] = {};
  for (std::size_t i = 0; i < 1024; ++i) {
    auto r = static_cast<std::uint32_t>(small[0].samples[i]) / 64;
    auto g = static_cast<std::uint32_t>(small[1].samples[i]) / 64;
    auto b = static_cast<std::uint32_t>(small[2].samples[i]) / 64;
    // Four levels per channel make 64 bins. The sample (200, 100, 30) has the levels 3, 1 and 0
    // and lands in bin 3 * 16 + 1 * 4 + 0 = 52.
    ++bins[r * 16 + g * 4 + b];
  }
  // Counts are scaled to the fullest bin, which becomes "ff", and the divisor is never zero. With
  // 512 samples in the fullest bin, a bin of 3 becomes 765 / 512 = 1, written "01", and a bin of 2
  // becomes "00".
  std::uint32_t max = std::max<std::uint32_t>(1, *std::max_element(std::begin(bins), std::end(bins)));
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint32_t count_in_bin : bins) {
    std::uint32_t v = std::min<std::uint32_t>(255, count_in_bin * 255 / max);
    signature.color_signature.push_back(kDigits[v >> 4]);
    signature.color_signature.push_back(kDigits[v & 15]);
  }
  return signature;
}

// A decoding failure is passed on as the error, in the form store_visual_hash takes to record it.
Result<ImageSignature> image_signature_from_file(const std::string& path) {
  auto rgb = decode_rgb8(path, DecodeControl{});
  if (!rgb) return rgb.error();
  return image_signature_from_rgb(static_cast<const std::uint8_t*>(rgb->data()),
                                  static_cast<std::uint32_t>(rgb->width()),
                                  static_cast<std::uint32_t>(rgb->height()));
}

Status store_visual_hash(db::Connection& db, std::int64_t asset_id, const Result<ImageSignature>& signature) {
  return catch_error([&] {
    std::int64_t now = now_timestamp();
    if (signature) {
      // The one timestamp fills both visual_hash_indexed_at and updated_at. The embedding_version
      // of 0 applies to a new row; an existing row keeps its own, since the update part leaves
      // that column out.
      db::execute(
          db,
          "INSERT INTO asset_analysis(asset_id, visual_hash, perceptual_hash, color_signature, "
          "visual_hash_version, visual_hash_indexed_at, visual_hash_error, embedding_version, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?6) "
          "ON CONFLICT(asset_id) DO UPDATE SET visual_hash=excluded.visual_hash, "
          "perceptual_hash=excluded.perceptual_hash, color_signature=excluded.color_signature, "
          "visual_hash_version=excluded.visual_hash_version, "
          "visual_hash_indexed_at=excluded.visual_hash_indexed_at, visual_hash_error=NULL, "
          "updated_at=excluded.updated_at",
          asset_id, signature.value().visual_hash, signature.value().perceptual_hash,
          signature.value().color_signature, kVisualHashVersion, now, std::int64_t{0});
    } else {
      // A failure also records the hash version and the time, so the row shows which version was
      // tried. Setting the three texts to NULL keeps signatures of an earlier success from
      // standing beside the new error.
      db::execute(
          db,
          "INSERT INTO asset_analysis(asset_id, visual_hash, perceptual_hash, color_signature, "
          "visual_hash_version, visual_hash_indexed_at, visual_hash_error, embedding_version, updated_at) "
          "VALUES (?1, NULL, NULL, NULL, ?2, ?3, ?4, ?5, ?3) "
          "ON CONFLICT(asset_id) DO UPDATE SET visual_hash=NULL, perceptual_hash=NULL, "
          "color_signature=NULL, visual_hash_version=excluded.visual_hash_version, "
          "visual_hash_indexed_at=excluded.visual_hash_indexed_at, "
          "visual_hash_error=excluded.visual_hash_error, updated_at=excluded.updated_at",
          asset_id, kVisualHashVersion, now, signature.error_message(), std::int64_t{0});
    }
    return Unit{};
  });
}

}  // namespace lumora::media
