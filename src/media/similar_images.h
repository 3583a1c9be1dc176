// The similar-image search: compares the stored analysis values of one image with those of every
// other analysed image, never the pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::media {

struct SimilarAsset {
  AssetRecord asset;
  std::uint32_t distance = 0;
};

void to_json(Json& out, const SimilarAsset& hit);

// One image's three analysis values as stored: hexadecimal texts, the last two possibly absent.
struct SignatureTexts {
  std::string_view visual_hash;
  std::optional<std::string_view> perceptual_hash;
  std::optional<std::string_view> color_signature;
};

// The combined distance of `candidate` to `reference` under the threshold `max_distance`, or nothing
// when the candidate is no hit. Pure; all arithmetic saturates at the 32-bit maximum.
std::optional<std::uint32_t> score_similarity_candidate(const SignatureTexts& reference,
                                                        const SignatureTexts& candidate,
                                                        std::uint32_t max_distance);

// The images that look like `asset_id`, best first: the threshold defaults to 28, the limit to 500 (at
// most 2000). Trashed images are never offered.
Result<std::vector<SimilarAsset>> find_similar_assets(CatalogState& state, std::int64_t asset_id,
                                                      std::optional<std::uint32_t> max_distance,
                                                      std::optional<std::uint64_t> limit);

}  // namespace lumora::media
