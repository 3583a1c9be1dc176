// The open-with commands' way in: the photo editor gets its own round trip, every other application
// the ordinary open with take-back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::affinity {

Status open_in_affinity(runtime::Runtime& app, CatalogState& state, const std::vector<std::int64_t>& ids,
                        const std::string& app_name, std::optional<bool> watch_outputs,
                        std::optional<std::int64_t> collection_id);
Status open_one_in_affinity(runtime::Runtime& app, CatalogState& state, std::int64_t id,
                            const std::string& app_name, std::optional<bool> watch_outputs,
                            std::optional<std::int64_t> collection_id);

}  // namespace lumora::affinity
