#include "editing/open_with.h"

#include <cctype>
#include <filesystem>

#include "core/utf8.h"
#include "import/editor_watch.h"
#include "platform/dialogs.h"
#include "platform/launcher.h"

namespace lumora::editing {
namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

bool is_managed_app(const std::string& name) {
  if (equals_ascii_nocase(name, "com.canva.affinity") ||
      equals_ascii_nocase(name, "com.canva.affinity.desktop")) {
    return true;
  }
  return equals_ascii_nocase(std::filesystem::path(name).stem().string(), "affinity");
}

Status open_assets_with(runtime::Runtime& app, CatalogState& state, const std::vector<std::int64_t>& ids,
                        const std::string& app_name, std::optional<bool> watch_outputs,
                        std::optional<std::int64_t> collection_id) {
  // The photo editor's own round trip is not part of this build; say so rather than open it blind.
  if (is_managed_app(app_name)) return Error("Die Bearbeitung in Affinity ist noch nicht verfügbar.");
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
    if (platform::application_path(app)) installed.push_back(to_utf8_lossy(app));
  }
  return installed;
}

Result<Json> choose_open_with_app(runtime::Runtime& app) {
  auto dialogs = app.try_state<platform::DialogProvider>();
  if (!dialogs) return Error("Die App-Auswahl ist nicht verfügbar.");
  auto chosen = dialogs->choose_application("App für ‚Öffnen mit‘ wählen");
  if (!chosen) return Json(nullptr);
  return Json(to_utf8_lossy(*chosen));
}

}  // namespace lumora::editing
