#include "editing/file_manager_actions.h"

#include <filesystem>

#include "catalog/asset_record.h"
#include "catalog/database.h"
#include "core/utf8.h"
#include "platform/file_manager.h"
#include "platform/files.h"

namespace lumora::editing {
namespace {

// The registered file manager (tests bring their own), else the desktop's over D-Bus.
std::shared_ptr<platform::FileRevealer> revealer(runtime::Runtime& app) {
  if (auto registered = app.try_state<platform::FileRevealer>()) return registered;
  return std::make_shared<platform::FileManagerRevealer>();
}

}  // namespace

Status reveal_asset_in_finder(runtime::Runtime& app, CatalogState& state, std::int64_t id) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto path = asset_path_for_id(*db, id);
  if (!path) return path.error();
  return revealer(app)->reveal(*path);
}

Status reveal_folder_in_finder(runtime::Runtime& app, const std::string& path) {
  return revealer(app)->show_folder(path);
}

Status rename_folder_in_finder(const std::string& current_path, const std::string& new_path) {
  std::string name = std::filesystem::path(new_path).filename().string();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) {
    return Error("Zielordnername konnte nicht bestimmt werden");
  }
  // Never a plain rename: it would replace an empty folder at the target.
  auto renamed = platform::rename_file(current_path, new_path, platform::Replace::Refused);
  if (!renamed) return Error("Ordner konnte nicht umbenannt werden: " + renamed.error_message());
  return success();
}

}  // namespace lumora::editing
