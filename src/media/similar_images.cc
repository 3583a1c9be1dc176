#include "media/similar_images.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "catalog/database.h"
#include "media/visual_hash.h"
#include "platform/files.h"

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

// The combined distance from the three part distances (perceptual and colour absent when either side
// lacks them or they do not compare), or nothing when it is no hit.
std::optional<std::uint32_t> combine_distances(std::uint32_t v, std::optional<std::uint32_t> p,
                                               std::optional<std::uint32_t> c, std::uint32_t m) {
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

// A signature text decoded once, so that a search compares bytes: hashes as packed digits (two per
// byte, the last half-byte zero when the count is odd), colour signatures as their byte values.
// `valid` is false for a text the text comparison would refuse (a non-digit, an odd colour length).
struct DecodedPart {
  std::uint32_t at = 0;
  std::uint32_t length = 0;  // digits of a hash, bytes of a colour signature
  bool present = false;
  bool valid = false;
};

DecodedPart decode_hash(std::string& arena, std::optional<std::string_view> text) {
  DecodedPart part;
  if (!text) return part;
  part.present = true;
  part.at = static_cast<std::uint32_t>(arena.size());
  part.length = static_cast<std::uint32_t>(text->size());
  std::uint8_t invalid = 0;
  for (std::size_t i = 0; i < text->size(); i += 2) {
    std::uint8_t hi = hex_value((*text)[i]);
    std::uint8_t lo = i + 1 < text->size() ? hex_value((*text)[i + 1]) : 0;
    invalid |= hi | lo;
    arena.push_back(static_cast<char>((hi & 0x0F) << 4 | (lo & 0x0F)));
  }
  part.valid = !(invalid & 0x10);
  return part;
}

DecodedPart decode_colour(std::string& arena, std::optional<std::string_view> text) {
  DecodedPart part;
  if (!text) return part;
  part.present = true;
  part.at = static_cast<std::uint32_t>(arena.size());
  part.length = static_cast<std::uint32_t>(text->size() / 2);
  std::uint8_t invalid = text->size() % 2 == 0 ? 0 : 0x10;
  for (std::size_t i = 0; i + 1 < text->size(); i += 2) {
    std::uint8_t hi = hex_value((*text)[i]), lo = hex_value((*text)[i + 1]);
    invalid |= hi | lo;
    arena.push_back(static_cast<char>((hi & 0x0F) << 4 | (lo & 0x0F)));
  }
  part.valid = !(invalid & 0x10);
  return part;
}

struct DecodedSignature {
  DecodedPart visual, perceptual, colour;
};

DecodedSignature decode_signature(std::string& arena, const SignatureTexts& texts) {
  return {decode_hash(arena, texts.visual_hash), decode_hash(arena, texts.perceptual_hash),
          decode_colour(arena, texts.color_signature)};
}

// Hamming distance of two decoded hashes; nothing where the texts would not compare.
std::optional<std::uint32_t> decoded_hamming(const char* a_base, const DecodedPart& a, const char* b_base,
                                             const DecodedPart& b) {
  if (!a.valid || !b.valid || a.length != b.length) return std::nullopt;
  const auto* x = reinterpret_cast<const unsigned char*>(a_base + a.at);
  const auto* y = reinterpret_cast<const unsigned char*>(b_base + b.at);
  const std::size_t bytes = (a.length + 1) / 2;
  std::uint64_t bits = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    std::uint64_t u, w;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&w, y + i, 8);
    bits += static_cast<unsigned>(std::popcount(u ^ w));
  }
  for (; i < bytes; ++i) bits += static_cast<unsigned>(std::popcount(static_cast<unsigned>(x[i] ^ y[i])));
  return saturate(bits);
}

std::optional<std::uint32_t> decoded_colour_distance(const char* a_base, const DecodedPart& a,
                                                     const char* b_base, const DecodedPart& b) {
  if (!a.valid || !b.valid || a.length != b.length) return std::nullopt;
  const auto* x = reinterpret_cast<const unsigned char*>(a_base + a.at);
  const auto* y = reinterpret_cast<const unsigned char*>(b_base + b.at);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < a.length; ++i)
    sum += static_cast<unsigned>(x[i] > y[i] ? x[i] - y[i] : y[i] - x[i]);
  return saturate(sum);
}

// The same score as score_similarity_candidate, on decoded signatures.
std::optional<std::uint32_t> score_decoded(const char* ref_base, const DecodedSignature& ref,
                                           const char* base, const DecodedSignature& candidate,
                                           std::uint32_t m) {
  auto v = decoded_hamming(ref_base, ref.visual, base, candidate.visual);
  if (!v) return std::nullopt;
  std::optional<std::uint32_t> p, c;
  if (ref.perceptual.present && candidate.perceptual.present)
    p = decoded_hamming(ref_base, ref.perceptual, base, candidate.perceptual);
  if (ref.colour.present && candidate.colour.present)
    c = decoded_colour_distance(ref_base, ref.colour, base, candidate.colour);
  return combine_distances(*v, p, c, m);
}

struct ScoredCandidate {
  std::int64_t asset_id;
  std::uint32_t distance;
};

// The current analysis values of every image, kept in memory between searches: a search then walks a
// packed array instead of the table. A connection of its own tells through SQLite's data version
// whether anyone committed since the values were read; a file put in place of the catalogue (a
// replacement, a switch) is a new inode, because the old one stays open here.
class SignatureCache {
 public:
  template <class Visit>
  Result<Unit> visit(const std::string& db_path, Visit&& visit_each) {
    std::lock_guard lock(mutex_);
    if (auto fresh = refresh(db_path); !fresh) return fresh.error();
    for (const Entry& e : entries_) visit_each(e.asset_id, arena_.data(), e.signature);
    return Unit{};
  }

 private:
  struct Entry {
    std::int64_t asset_id;
    DecodedSignature signature;
  };

  static std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
    auto st = platform::file_status(path);
    if (!st) return std::nullopt;
    return std::pair{st->device, st->inode};
  }

  Result<Unit> refresh(const std::string& db_path) {
    auto now = identity(db_path);
    if (!connection_ || db_path != path_ || now != identity_) {
      drop();
      auto db = open_database(db_path);
      if (!db) return db.error();
      connection_ = std::make_unique<db::Connection>(std::move(db).value());
      path_ = db_path;
      identity_ = now;
    }
    return catch_error([&] {
      db::Transaction snapshot(*connection_, db::Transaction::Kind::Deferred);
      std::int64_t version = db::query_int(*connection_, "PRAGMA data_version").value_or(-1);
      if (loaded_ && version == version_) return Unit{};
      entries_.clear();
      arena_.clear();
      loaded_ = false;
      // In table order: through the hash index, every row would cost a lookup at a random place.
      db::Statement all(*connection_,
                        "SELECT asset_id, visual_hash, perceptual_hash, color_signature FROM asset_analysis "
                        "NOT INDEXED WHERE visual_hash_version=?1 AND visual_hash IS NOT NULL");
      all.bind_all(kVisualHashVersion);
      sqlite3_stmt* s = all.handle();
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        auto visual = column_text(s, 1);
        if (!visual) continue;
        if (arena_.size() > std::numeric_limits<std::uint32_t>::max() / 2)
          throw Error("zu viele Bildanalysen");
        SignatureTexts texts{*visual, column_text(s, 2), column_text(s, 3)};
        entries_.push_back({sqlite3_column_int64(s, 0), decode_signature(arena_, texts)});
      }
      // A stepping error ends the list where it happened: what was read is still searched, and the
      // next search reads again.
      if (rc == SQLITE_DONE) {
        snapshot.commit();
        version_ = version;
        loaded_ = true;
      }
      return Unit{};
    });
  }

  void drop() {
    connection_.reset();
    entries_ = {};
    arena_ = {};
    loaded_ = false;
  }

  std::mutex mutex_;
  std::unique_ptr<db::Connection> connection_;
  std::string path_;
  std::optional<std::pair<dev_t, ino_t>> identity_;
  std::int64_t version_ = -1;
  bool loaded_ = false;
  std::vector<Entry> entries_;
  std::string arena_;
};

SignatureCache& signature_cache() {
  static SignatureCache cache;
  return cache;
}

}  // namespace

LUMORA_JSON_FIELDS(SimilarAsset, asset, distance)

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
  return combine_distances(v, p, c, max_distance);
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

      std::string ref_bytes;
      const DecodedSignature ref_decoded = decode_signature(ref_bytes, reference);
      std::vector<ScoredCandidate> hits;
      auto scanned = signature_cache().visit(
          state.db_path, [&](std::int64_t id, const char* base, const DecodedSignature& candidate) {
            if (id == asset_id) return;
            if (auto distance = score_decoded(ref_bytes.data(), ref_decoded, base, candidate, m))
              hits.push_back({id, *distance});
          });
      if (!scanned) return scanned.error();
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
