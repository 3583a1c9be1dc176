#include "affinity/open_in_affinity.h"

#include "affinity/workspace.h"
#include "editing/open_with.h"

namespace lumora::affinity {

Status open_in_affinity(runtime::Runtime& app, CatalogState& state, const std::vector<std::int64_t>& ids,
                        const std::string& app_name, std::optional<bool> watch_outputs,
                        std::optional<std::int64_t> collection_id) {
  // Starting a round trip comes with the job lifecycle; until then say so rather than open it blind.
  if (is_managed_app(app_name)) return Error("Die Bearbeitung in Affinity ist noch nicht verfügbar.");
  return editing::open_assets_with(app, state, ids, app_name, watch_outputs, collection_id);
}

Status open_one_in_affinity(runtime::Runtime& app, CatalogState& state, std::int64_t id,
                            const std::string& app_name, std::optional<bool> watch_outputs,
                            std::optional<std::int64_t> collection_id) {
  return open_in_affinity(app, state, {id}, app_name, watch_outputs, collection_id);
}

}  // namespace lumora::affinity
