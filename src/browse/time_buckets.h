// The time tree of the source pane: every non-empty year, month and day of the media's local dates
// (taken date, else modification date) with its count, as one flat list.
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

struct TimeBucket {
  std::string key;
  std::optional<std::string> parent_key;
  std::string label;
  std::string level;
  std::int64_t asset_count = 0;

  bool operator==(const TimeBucket&) const = default;
};

void to_json(Json& out, const TimeBucket& bucket);

// All years (newest first), then all months, then all days, each block newest first. A medium whose
// date lies outside the dates SQLite can represent is counted nowhere. The error is SQLite's text.
Result<std::vector<TimeBucket>> list_time_buckets_from_connection(db::Connection& db);

// The command: the same on a read connection to the active catalogue.
Result<std::vector<TimeBucket>> list_time_buckets(const CatalogState& state);

}  // namespace lumora::browse
