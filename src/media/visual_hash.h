// The visual signature of an image for the similar-image search: a 128-bit difference hash, a 256-bit
// mean hash and a 64-bin colour histogram, stored as lower-case hexadecimal text in asset_analysis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora::media {

inline constexpr std::int64_t kVisualHashVersion = 2;

struct ImageSignature {
  std::string visual_hash;      // 32 hex digits
  std::string perceptual_hash;  // 64 hex digits
  std::string color_signature;  // 128 hex digits
  bool operator==(const ImageSignature&) const = default;
};

// Groups of four bits, the first bit the most significant; a short last group is padded with zeros.
std::string bits_to_hex(const std::vector<bool>& bits);

// The signature of the pixels as stored (no orientation applied), or the decoder's message.
Result<ImageSignature> image_signature_from_file(const std::string& path);

// The signature from 8-bit RGB pixels (three bytes per pixel, rows without padding).
ImageSignature image_signature_from_rgb(const std::uint8_t* pixels, std::uint32_t width,
                                        std::uint32_t height);

// Upserts the asset's signature, or clears it and records the error; one statement on the caller's
// connection. Nothing, or the database's error text.
Status store_visual_hash(db::Connection& db, std::int64_t asset_id, const Result<ImageSignature>& signature);

}  // namespace lumora::media
