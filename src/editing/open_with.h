// Opening catalogue files in other applications ("Öffnen mit"), with the editor's results taken back
// into the catalogue when asked, and choosing an application for the list of the preferences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/json.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::editing {

// Opens the assets' files (each id once, in the given order) in the application; see
// import::open_editor_paths for the take-back. The photo editor's round trip is routed before this.
Status open_assets_with(runtime::Runtime& app, CatalogState& state, const std::vector<std::int64_t>& ids,
                        const std::string& app_name, std::optional<bool> watch_outputs,
                        std::optional<std::int64_t> collection_id);
Status open_asset_with(runtime::Runtime& app, CatalogState& state, std::int64_t id,
                       const std::string& app_name, std::optional<bool> watch_outputs,
                       std::optional<std::int64_t> collection_id);

// Ends the edit watches of the application; the number ended.
Result<std::uint64_t> stop_editor_return(const std::string& app_name);

// The entries of an "Öffnen mit" list that name an application installed here (a desktop entry, or
// an executable), in the list's order: the menu offers no application that could only fail.
Json installed_open_with_apps(const std::vector<std::string>& apps);

// The desktop's application chooser: the chosen application's .desktop file (invalid UTF-8
// replaced), or null when cancelled.
Result<Json> choose_open_with_app(runtime::Runtime& app);

}  // namespace lumora::editing
