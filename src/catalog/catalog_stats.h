// What a catalogue, or one scope of it, adds up to: the numbers of the status line and of the
// catalogue statistics.
#pragma once

#include <cstdint>
#include <optional>

#include "core/json.h"

namespace lumora {

struct CatalogStats {
  std::int64_t asset_count = 0;
  std::int64_t collection_count = 0;
  std::int64_t total_bytes = 0;
  std::int64_t total_duration_seconds = 0;
  // The folder and collection navigation, filled only by the whole-catalogue statistics; a scoped
  // statistic leaves it out of its JSON entirely (never null).
  std::optional<Json> navigation;
};

void to_json(Json& out, const CatalogStats& stats);

}  // namespace lumora
