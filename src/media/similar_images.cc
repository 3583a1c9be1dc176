#include "media/similar_images.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "catalog/database.h"
#include "media/visual_hash.h"

namespace lumora::media {
namespace {

constexpr std::uint32_t kDefaultMaxDistance = 28;
constexpr std::uint64_t kDefaultLimit = 500;
constexpr std::uint64_t kLimitCap = 2000;
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint32_t>::max();

// Digit values, 0x10 for a character that is not a hexadecimal digit.
constexpr std::array<std::uint8_t, 256> kHexValue = [] {
  std::array<std::uint8_t, 256> table{};
  table.fill(0x10);
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<std::uint8_t>(c - 'A' + 10);
  return table;
}();

std::uint8_t hex_value(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

std::uint32_t saturate(std::uint64_t v) { return static_cast<std::uint32_t>(std::min(v, kSaturated)); }
std::uint32_t add(std::uint32_t a, std::uint32_t b) { return saturate(std::uint64_t{a} + b); }
std::uint32_t mul(std::uint32_t a, std::uint32_t b) { return saturate(std::uint64_t{a} * b); }

// The bits in which two hash texts differ; nothing when the lengths differ or a character is no digit.
std::optional<std::uint32_t> hamming(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return std::nullopt;
  std::uint64_t bits = 0;
  std::uint8_t invalid = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint8_t x = hex_value(a[i]), y = hex_value(b[i]);
    invalid |= x | y;
    bits += static_cast<unsigned>(std::popcount(static_cast<unsigned>((x ^ y) & 0x0F)));
  }
  if (invalid & 0x10) return std::nullopt;
  return saturate(bits);
}

// The summed byte differences of two colour signatures; nothing unless both are whole bytes of digits.
std::optional<std::uint32_t> colour_distance(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.size() % 2 != 0) return std::nullopt;
  std::uint64_t sum = 0;
  std::uint8_t invalid = 0;
  for (std::size_t i = 0; i < a.size(); i += 2) {
    std::uint8_t a1 = hex_value(a[i]), a2 = hex_value(a[i + 1]), b1 = hex_value(b[i]),
                 b2 = hex_value(b[i + 1]);
    invalid |= a1 | a2 | b1 | b2;
    int x = (a1 & 0x0F) << 4 | (a2 & 0x0F), y = (b1 & 0x0F) << 4 | (b2 & 0x0F);
    sum += static_cast<unsigned>(x > y ? x - y : y - x);
  }
  if (invalid & 0x10) return std::nullopt;
  return saturate(sum);
}

std::optional<std::string_view> column_text(sqlite3_stmt* s, int col) {
  if (sqlite3_column_type(s, col) == SQLITE_NULL) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, col));
  if (!text) return std::nullopt;
  return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(s, col)));
}

struct ScoredCandidate {
  std::int64_t asset_id;
  std::uint32_t distance;
};

}  // namespace

void to_json(Json& out, const SimilarAsset& hit) {
  out = Json::object();
  out["asset"] = hit.asset;
  out["distance"] = hit.distance;
}

std::optional<std::uint32_t> score_similarity_candidate(const SignatureTexts& reference,
                                                        const SignatureTexts& candidate,
                                                        std::uint32_t max_distance) {
  auto visual = hamming(reference.visual_hash, candidate.visual_hash);
  if (!visual) return std::nullopt;
  const std::uint32_t v = *visual;
  std::optional<std::uint32_t> p, c;
  if (reference.perceptual_hash && candidate.perceptual_hash)
    p = hamming(*reference.perceptual_hash, *candidate.perceptual_hash);
  if (reference.color_signature && candidate.color_signature)
    c = colour_distance(*reference.color_signature, *candidate.color_signature);
  const std::uint32_t m = max_distance;
  if (!p && !c) {
    if (v <= m) return v;
    return std::nullopt;
  }
  const std::uint32_t p_filled = p ? *p : mul(4, m);
  const std::uint32_t c_filled = c ? *c : mul(24, m);
  const std::uint32_t colour_limit = mul(14, m);
  const std::uint32_t perceptual_limit = add(mul(2, m), 8);
  const std::uint32_t visual_limit = add(m, 6);
  const bool hit = (v <= m && c_filled <= colour_limit) ||
                   (p_filled <= perceptual_limit && c_filled <= colour_limit) ||
                   (v <= visual_limit && p_filled <= perceptual_limit);
  if (!hit) return std::nullopt;
  return add(add(mul(3, v), p_filled), c_filled / 16);
}

Result<std::vector<SimilarAsset>> find_similar_assets(CatalogState& state, std::int64_t asset_id,
                                                      std::optional<std::uint32_t> max_distance,
                                                      std::optional<std::uint64_t> limit) {
  const std::uint32_t m = max_distance.value_or(kDefaultMaxDistance);
  const std::uint64_t wanted = std::min(limit.value_or(kDefaultLimit), kLimitCap);
  return on_read_connection(state, [&](db::Connection& db) -> Result<std::vector<SimilarAsset>> {
    return catch_result([&]() -> Result<std::vector<SimilarAsset>> {
      db::Statement ref(db,
                        "SELECT visual_hash, perceptual_hash, color_signature FROM asset_analysis "
                        "WHERE asset_id=?1 AND visual_hash_version=?2 AND visual_hash IS NOT NULL");
      ref.bind_all(asset_id, kVisualHashVersion);
      if (!ref.step()) return Error("Für dieses Bild ist noch keine aktuelle Bildanalyse vorhanden");
      const std::string ref_visual = ref.text(0);
      const std::optional<std::string> ref_perceptual = ref.opt_text(1), ref_colour = ref.opt_text(2);
      SignatureTexts reference{ref_visual, ref_perceptual, ref_colour};

      // A scan in table order: through the hash index, every row would cost a lookup at a random place.
      db::Statement all(
          db,
          "SELECT asset_id, visual_hash, perceptual_hash, color_signature FROM asset_analysis "
          "NOT INDEXED WHERE visual_hash_version=?1 AND visual_hash IS NOT NULL AND asset_id<>?2");
      all.bind_all(kVisualHashVersion, asset_id);
      std::vector<ScoredCandidate> hits;
      sqlite3_stmt* s = all.handle();
      // A stepping error ends the list where it happened: what was read so far is still scored.
      while (sqlite3_step(s) == SQLITE_ROW) {
        auto visual = column_text(s, 1);
        if (!visual) continue;
        SignatureTexts candidate{*visual, column_text(s, 2), column_text(s, 3)};
        if (auto distance = score_similarity_candidate(reference, candidate, m))
          hits.push_back({sqlite3_column_int64(s, 0), *distance});
      }
      std::sort(hits.begin(), hits.end(), [](const ScoredCandidate& a, const ScoredCandidate& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.asset_id < b.asset_id;
      });

      // A hit whose record cannot be loaded uses up its place; a trashed image is no hit and gives its
      // place to the next one.
      std::vector<SimilarAsset> out;
      std::uint64_t taken = 0;
      for (std::size_t i = 0; i < hits.size() && taken < wanted; ++i) {
        auto record = asset_by_id(db, hits[i].asset_id);
        if (record && *record && (*record)->is_trashed) continue;
        ++taken;
        if (!record || !*record) continue;
        out.push_back({std::move(**record), hits[i].distance});
      }
      return out;
    });
  });
}

}  // namespace lumora::media
