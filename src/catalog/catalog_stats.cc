#include "catalog/catalog_stats.h"

namespace lumora {

void to_json(Json& j, const CatalogStats& stats) {
  j = Json::object();
  j["asset_count"] = stats.asset_count;
  j["collection_count"] = stats.collection_count;
  j["total_bytes"] = stats.total_bytes;
  j["total_duration_seconds"] = stats.total_duration_seconds;
  if (stats.navigation) j["navigation"] = *stats.navigation;
}

}  // namespace lumora
