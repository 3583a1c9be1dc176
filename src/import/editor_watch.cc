#include "import/editor_watch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "bridge/editor_process.h"
#include "catalog/asset_record.h"
#include "catalog/database.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "platform/launcher.h"

namespace lumora::import {
namespace {

constexpr const char* kEditorNotFound =
    "Programm für die Rückübernahme nicht gefunden. Bitte unter Voreinstellungen → Öffnen mit über App "
    "hinzufügen die installierte .app auswählen.";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The upscalers write their results next to the source as new files: worth watching by default.
bool is_upscaler(const std::string& name) {
  std::string stem = lower_ascii(std::filesystem::path(name).stem().string());
  for (const char* known :
       {"gigapixel", "topaz photo", "topaz photo ai", "topaz gigapixel", "topaz gigapixel ai"}) {
    if (stem == known) return true;
  }
  return false;
}

struct EditorWatch {
  std::optional<std::int64_t> collection;
  std::string id;
  std::string folder;
  std::string app;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::int64_t>> editor_pid = std::make_shared<std::atomic<std::int64_t>>(0);
  std::thread thread;

  bool finished() const { return stop->load(); }
};

struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<EditorWatch>> watches;
};

Registry& editors() {
  static Registry registry;
  return registry;
}

void stop_editor_watch(std::unique_ptr<EditorWatch> watch) {
  watch->stop->store(true);
  if (watch->thread.joinable()) watch->thread.join();
}

}  // namespace

std::optional<std::string> resolve_editor_app(const std::string& name) {
  return platform::application_path(name);
}

Result<std::optional<std::string>> requested_editor_path(const std::string& name,
                                                         std::optional<bool> watch_outputs) {
  if (watch_outputs && !*watch_outputs) return std::optional<std::string>();
  if (watch_outputs) {
    auto app = resolve_editor_app(name);
    if (!app) return Error(kEditorNotFound);
    return app;
  }
  if (!is_upscaler(name)) return std::optional<std::string>();
  return resolve_editor_app(name);
}

std::int64_t editor_pid(const std::string& app_path) {
  std::string text = to_utf8_lossy(app_path);
  if (text.find('\0') != std::string::npos) return 0;
  return lm_editor_pid(text.c_str());
}

Status open_editor_paths(framework::Runtime& app, CatalogState& state, const std::vector<std::int64_t>& ids,
                         const std::string& app_name, std::optional<bool> watch_outputs,
                         std::optional<std::int64_t> collection_id) {
  std::vector<std::string> paths;
  {
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    std::vector<std::int64_t> seen;
    for (auto id : ids) {
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      auto path = asset_path_for_id(*db, id);
      if (!path) return path.error();
      paths.push_back(std::move(*path));
    }
  }
  auto editor = requested_editor_path(app_name, watch_outputs);
  if (!editor) return editor.error();
  if (!*editor) return platform::open_asset_paths_with(paths, app_name);
  return open_editor(app, state, paths, app_name, **editor, collection_id);
}

Status open_editor(framework::Runtime&, CatalogState&, const std::vector<std::string>&, const std::string&,
                   const std::string&, std::optional<std::int64_t>) {
  return Error("Die Rückübernahme von Ergebnissen ist noch nicht verfügbar.");
}

Result<std::uint64_t> stop_editor(const std::string& app_name) {
  std::string app = resolve_editor_app(app_name).value_or(app_name);
  std::vector<std::unique_ptr<EditorWatch>> taken;
  {
    auto& registry = editors();
    std::lock_guard lock(registry.mutex);
    auto& list = registry.watches;
    for (auto it = list.begin(); it != list.end();) {
      if (compare_paths_by_components((*it)->app, app)) {
        (*it)->stop->store(true);
        taken.push_back(std::move(*it));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::uint64_t count = taken.size();
  for (auto& watch : taken) stop_editor_watch(std::move(watch));
  return count;
}

void stop_editor_watches() {
  auto& registry = editors();
  std::lock_guard lock(registry.mutex);
  for (auto& watch : registry.watches) stop_editor_watch(std::move(watch));
  registry.watches.clear();
}

std::size_t editor_watch_count() {
  auto& registry = editors();
  std::lock_guard lock(registry.mutex);
  return registry.watches.size();
}

}  // namespace lumora::import
