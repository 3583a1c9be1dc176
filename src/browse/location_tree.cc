#include "browse/location_tree.h"

#include <map>

#include "browse/location_scope.h"
#include "core/file_types.h"

namespace lumora::browse {

LUMORA_JSON_FIELDS(LocationBucket, key, parent_key, label, asset_count)

std::string location_bucket_key(const std::vector<std::string>& levels, std::size_t count) {
  std::string key = "place:";
  for (std::size_t i = 0; i < count && i < levels.size(); ++i) {
    if (i > 0) key += kPlaceSeparator;
    key += ascii_lower(levels[i]);
  }
  return key;
}

namespace {

// SQLite's trim(): spaces only.
std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

}  // namespace

Result<std::vector<LocationBucket>> location_buckets(db::Connection& db) {
  return catch_error([&] {
    // The distinct stored pairs come grouped straight from the place index, then fold into the pairs
    // of trimmed texts that differ only in ASCII letter case, in that case-blind order; each keeps
    // the texts of its first pair. Only the few distinct pairs are handled here, never the media.
    struct Pair {
      std::string address, name;
      std::int64_t count = 0;
    };
    std::map<std::pair<std::string, std::string>, Pair> pairs;
    db::Statement s(db,
                    "SELECT location_address, location_name, COUNT(*) FROM assets "
                    "WHERE trash_original_path IS NULL GROUP BY location_address, location_name");
    while (s.step()) {
      std::string address(trim_spaces(s.text(0))), name(trim_spaces(s.text(1)));
      auto [at, inserted] = pairs.try_emplace({ascii_lower(address), ascii_lower(name)});
      if (inserted) {
        at->second.address = std::move(address);
        at->second.name = std::move(name);
      }
      at->second.count += s.int64(2);
    }
    std::map<std::string, LocationBucket> buckets;
    for (const auto& [folded, pair] : pairs) {
      auto levels = location_levels(pair.address, pair.name);
      std::int64_t count = pair.count;
      for (std::size_t i = 1; i <= levels.size(); ++i) {
        std::string key = location_bucket_key(levels, i);
        auto [at, inserted] = buckets.try_emplace(key);
        if (inserted) {
          at->second.key = key;
          if (i > 1) at->second.parent_key = location_bucket_key(levels, i - 1);
          at->second.label = levels[i - 1];
        }
        at->second.asset_count += count;
      }
    }
    std::vector<LocationBucket> out;
    out.reserve(buckets.size());
    for (auto& [key, bucket] : buckets) out.push_back(std::move(bucket));
    return out;
  });
}

Result<std::vector<LocationBucket>> list_location_buckets(const CatalogState& state) {
  return on_read_connection(state, [](db::Connection& db) { return location_buckets(db); });
}

}  // namespace lumora::browse
