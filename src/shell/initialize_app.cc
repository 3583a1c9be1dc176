#include "shell/initialize_app.h"

#include <mutex>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "editing/move_journal.h"
#include "editor/media_server.h"
#include "media/video_frames.h"

namespace lumora::shell {

Status initialize_app(runtime::Runtime& app) {
  static std::mutex init_lock;
  std::lock_guard lock(init_lock);
  if (app.try_state<CatalogState>()) return success();
  // Whatever goes wrong leaves nothing registered, so the next call starts afresh.
  auto built = catch_error([&] { return initialize_catalog_state(app); });
  if (!built) return built.error();
  if (*built) {
    // The page may show what this catalogue holds, and nothing else of the disk.
    auto state = app.try_state<CatalogState>();
    if (state) editor::follow_catalog_in_media_scope(app, state->db_path, state->catalog_caches_dir);
    // Moves a kill cut short are settled before anything reads the rows or refreshes a folder.
    if (state) {
      if (auto db = open_database(state->db_path)) editing::recover_killed_moves(*db);
    }
    media::remove_abandoned_temp_folders();
  }
  return *built;
}

}  // namespace lumora::shell
