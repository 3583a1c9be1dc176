// The place tree of the source pane: countries, regions, towns and smaller places with the number of
// media below each, as one flat list with parent links. Levels come from location_levels, the rule
// the place filter uses, so a bucket and its selection agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::browse {

struct LocationBucket {
  std::string key;
  std::optional<std::string> parent_key;
  std::string label;
  std::int64_t asset_count = 0;
  bool operator==(const LocationBucket&) const = default;
};

void to_json(Json& out, const LocationBucket& bucket);

// "place:" + the first `count` levels joined with " › ", ASCII letters in lower case.
std::string location_bucket_key(const std::vector<std::string>& levels, std::size_t count);

// Every bucket in ascending byte order of its key; media in the Trash are left out. One grouped query,
// one row per distinct address and name. The error is SQLite's text.
Result<std::vector<LocationBucket>> location_buckets(db::Connection& db);

// The command: the same on a read connection to the active catalogue.
Result<std::vector<LocationBucket>> list_location_buckets(const CatalogState& state);

}  // namespace lumora::browse
