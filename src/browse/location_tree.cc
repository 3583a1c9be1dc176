#include "browse/location_tree.h"

#include <map>

#include "browse/location_scope.h"
#include "core/file_types.h"

namespace lumora::browse {

void to_json(Json& out, const LocationBucket& b) {
  out = Json::object();
  out["key"] = b.key;
  out["parent_key"] = optional_json(b.parent_key);
  out["label"] = b.label;
  out["asset_count"] = b.asset_count;
}

std::string location_bucket_key(const std::vector<std::string>& levels, std::size_t count) {
  std::string key = "place:";
  for (std::size_t i = 0; i < count && i < levels.size(); ++i) {
    if (i > 0) key += kPlaceSeparator;
    key += ascii_lower(levels[i]);
  }
  return key;
}

Result<std::vector<LocationBucket>> location_buckets(db::Connection& db) {
  return catch_error([&] {
    db::Statement s(
        db,
        "SELECT trim(COALESCE(location_address, '')), trim(COALESCE(location_name, '')), COUNT(*)\n"
        "FROM assets WHERE trash_original_path IS NULL\n"
        "GROUP BY trim(COALESCE(location_address, '')) COLLATE NOCASE,\n"
        "trim(COALESCE(location_name, '')) COLLATE NOCASE");
    std::map<std::string, LocationBucket> buckets;
    while (s.step()) {
      auto levels = location_levels(s.text(0), s.text(1));
      std::int64_t count = s.int64(2);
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
