/*
 * Thin commands between the app and the code that launches editors, finds applications and shows
 * the chooser. Opening one asset goes through opening many, and both pass their watch and
 * collection arguments on unchanged.
 */
#include "editing/open_with.h"

#include "core/utf8.h"
#include "import/editor_watch.h"
#include "platform/dialogs.h"
#include "platform/launcher.h"

namespace lumora::editing {

Status open_assets_with(runtime::Runtime& app, CatalogState& state, const std::vector<std::int64_t>& ids,
                        const std::string& app_name, std::optional<bool> watch_outputs,
                        std::optional<std::int64_t> collection_id) {
  return import::open_editor_paths(app, state, ids, app_name, watch_outputs, collection_id);
}

Status open_asset_with(runtime::Runtime& app, CatalogState& state, std::int64_t id,
                       const std::string& app_name, std::optional<bool> watch_outputs,
                       std::optional<std::int64_t> collection_id) {
  return open_assets_with(app, state, {id}, app_name, watch_outputs, collection_id);
}

Result<std::uint64_t> stop_editor_return(const std::string& app_name) {
  return import::stop_editor(app_name);
}

Json installed_open_with_apps(const std::vector<std::string>& apps) {
  Json installed = Json::array();
  for (const auto& app : apps) {
    // An entry for which no application is found is left out; repeats in the list are kept.
    if (platform::application_path(app)) installed.push_back(to_utf8_lossy(app));
  }
  return installed;
}

Result<Json> choose_open_with_app(runtime::Runtime& app) {
  auto dialogs = app.try_state<platform::DialogProvider>();
  // Without a dialog provider in the app's state the call is an error, whereas a chooser left
  // without a choice is a normal answer of null.
  if (!dialogs) return Error("Die App-Auswahl ist nicht verfügbar.");
  auto chosen = dialogs->choose_application("App für ‚Öffnen mit‘ wählen");
  if (!chosen) return Json(nullptr);
  return Json(to_utf8_lossy(*chosen));
}

}  // namespace lumora::editing
