/*
 * Opens pictures in an external program and, where its results are wanted back, watches the
 * pictures' folders while it runs. Each watch pairs a registry entry with a thread running
 * folder_watch_loop; the two share atomics for stopping, for having finished and for the editor's
 * process id. open_editor first clears out ended watches, then starts the ones it lacks, and
 * launches the program last, so the folders are already watched when it starts. The registry's
 * mutex guards the list, and a watch is ended by raising its stop flag and joining its thread.
 */
#include "import/editor_watch.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "bridge/editor_process.h"
#include "catalog/asset_record.h"
#include "catalog/catalog_meta.h"
#include "catalog/database.h"
#include "catalog/write_lock_watch.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "import/folder_watch.h"
#include "import/source_roots.h"
#include "platform/files.h"
#include "platform/fs_watch.h"
#include "platform/launcher.h"
#include "platform/media_scope.h"

namespace lumora::import {
namespace {

constexpr const char* kEditorNotFound =
    "Programm für die Rückübernahme nicht gefunden. Bitte unter Voreinstellungen → Öffnen mit über App "
    "hinzufügen die installierte Anwendung auswählen.";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, which bytes above 127 would be where
  // char is signed; hence the cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The upscalers write their results next to the source as new files: worth watching by default.
bool is_upscaler(const std::string& name) {
  // The stem drops an ending such as .app, and the whole remaining name must match, whatever its
  // case. A longer name that merely begins like a known one does not count.
  std::string stem = lower_ascii(std::filesystem::path(name).stem().string());
  for (const char* known :
       {"gigapixel", "topaz photo", "topaz photo ai", "topaz gigapixel", "topaz gigapixel ai"}) {
    if (stem == known) return true;
  }
  return false;
}

// The atomics are held by shared_ptr because the worker thread keeps its own references to them.
// Folder, app and collection together tell one watch from another; the id lets a failed opening
// find the watches it made.
struct EditorWatch {
  std::optional<std::int64_t> collection;
  std::string id;
  std::string folder;
  std::string app;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  // 0 until a process has been seen; open_editor compares it with the program's current process
  // id.
  std::shared_ptr<std::atomic<std::int64_t>> editor_pid = std::make_shared<std::atomic<std::int64_t>>(0);
  std::thread thread;

  // May run more than once: a joined thread is no longer joinable, so the destructor does nothing
  // further after an explicit stop. It blocks until the worker has ended.
  void stop_and_join() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
  EditorWatch() = default;
  EditorWatch(const EditorWatch&) = delete;
  EditorWatch& operator=(const EditorWatch&) = delete;
  // Also at exit: a worker must not outlive the registry that holds its thread.
  ~EditorWatch() { stop_and_join(); }
};

// Held for the whole of an opening (including the launch) and by the stop before a catalogue switch;
// workers never take it.
struct Registry {
  std::mutex mutex;
  std::vector<std::unique_ptr<EditorWatch>> watches;
};

Registry& editors() {
  // The update lock the workers take is made first, so it outlives the workers joined at exit.
  static Registry registry = [] {
    // Called for its side effect on initialization order: function statics are destroyed in the
    // reverse of the order in which their construction completed.
    folder_watch::wait_for_watched_file_updates();
    return Registry{};
  }();
  return registry;
}

void stop_editor_watch(std::unique_ptr<EditorWatch> watch) { watch->stop_and_join(); }

// Starts the watch of one folder: everything checked and gathered before its thread starts, so
// nothing stays behind when a step fails.
Result<std::unique_ptr<EditorWatch>> start_folder_watch(runtime::Runtime& app, CatalogState& state,
                                                        const std::string& folder,
                                                        const std::string& app_path,
                                                        std::optional<std::int64_t> collection_id) {
  auto catalog = app.try_state<CatalogState>();
  // The worker keeps this handle for as long as it runs, so it must refer to the very catalogue
  // the caller passed, whose database is opened below.
  if (!catalog || catalog.get() != &state) return Error("Bearbeitungsüberwachung nicht verfügbar");
  auto worker = std::make_unique<folder_watch::Worker>();
  {
    auto opened = open_database(state.db_path);
    if (!opened) return opened.error();
    auto checked = catch_result([&]() -> Status {
      auto root = root_id_for_refresh(*opened, folder);
      if (!root) return root.error();
      worker->expected_cache_id = catalog_cache_id(*opened);
      return success();
    });
    if (!checked) return checked.error();
  }
  // Only the folder's own files: an editor saves beside the file it opened.
  if (auto watching = folder_watch::start_watching(*worker, folder, false); !watching)
    return watching.error();
  platform::app_media_scope(app)->add_folder_files(folder);

  auto entry = std::make_unique<EditorWatch>();
  entry->collection = collection_id;
  entry->id = new_uuid_string();
  entry->folder = folder;
  entry->app = app_path;
  // A plain pointer, so the runtime has to outlive the worker; stopping the watch joins the thread
  // that uses it.
  worker->app = &app;
  worker->catalog = std::move(catalog);
  worker->root = folder;
  worker->stop = entry->stop;
  worker->collection = collection_id;
  // The path is captured by value because the worker calls this after the present function has
  // returned.
  worker->editor = folder_watch::EditorFollow{[app_path] { return editor_pid(app_path); }, entry->editor_pid};
  // std::thread throws system_error when no thread can be started. The worker then goes with the
  // discarded lambda and the entry with this function, so the watch just begun ends as well.
  try {
    entry->thread = std::thread([worker = std::move(worker), finished = entry->finished]() mutable {
      db::BackgroundWork work("editor watch");
      folder_watch::folder_watch_loop(*worker);
      // The loop may also end without being told to, so both flags are set here. `finished` lets
      // the next open_editor remove the entry; whoever joins still waits until the worker below is
      // released.
      worker->stop->store(true);
      finished->store(true);
      worker.reset();  // the system watch ends with the worker
    });
  } catch (const std::system_error&) {
    return Error("Bearbeitungsüberwachung konnte nicht gestartet werden");
  }
  return entry;
}

}  // namespace

std::optional<std::string> resolve_editor_app(const std::string& name) {
  return platform::application_path(name);
}

Result<std::optional<std::string>> requested_editor_path(const std::string& name,
                                                         std::optional<bool> watch_outputs) {
  // Three cases. An explicit false means no watching; an explicit true must find the program or
  // fail with the message above; with no choice given, just the known upscalers are watched, and
  // one that cannot be found gives an empty result instead of an error.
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
  // c_str() is read up to the first NUL, so a path containing one would ask about a different,
  // shorter path. 0 stands for no process.
  if (text.find('\0') != std::string::npos) return 0;
  return lm_editor_pid(text.c_str());
}

Status open_editor_paths(runtime::Runtime& app, CatalogState& state, const std::vector<std::int64_t>& ids,
                         const std::string& app_name, std::optional<bool> watch_outputs,
                         std::optional<std::int64_t> collection_id) {
  std::vector<std::string> paths;
  {
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    std::vector<std::int64_t> seen;
    for (auto id : ids) {
      // Ids {7, 7, 9} give two paths, in the order first asked for. A path that cannot be had ends
      // the whole opening before anything is launched.
      if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
      seen.push_back(id);
      auto path = asset_path_for_id(*db, id);
      if (!path) return path.error();
      paths.push_back(std::move(*path));
    }
  }
  auto editor = requested_editor_path(app_name, watch_outputs);
  if (!editor) return editor.error();
  // An empty path means there is nothing to follow: the files are opened and the registry is left
  // alone.
  if (!*editor) return platform::open_asset_paths_with(paths, app_name);
  return open_editor(app, state, paths, app_name, **editor, collection_id);
}

Status open_editor(runtime::Runtime& app, CatalogState& state, const std::vector<std::string>& paths,
                   const std::string& app_name, const std::string& app_path,
                   std::optional<std::int64_t> collection_id) {
  auto& registry = editors();
  std::lock_guard lock(registry.mutex);
  auto& list = registry.watches;
  // Ended watches go, and so do those whose editor has quit or was started again since.
  for (auto it = list.begin(); it != list.end();) {
    // With 410 seen, a current id of 0 (quit) or 522 (started again) ends the watch. A seen value
    // of 0 keeps it, as its editor may still be starting.
    const std::int64_t seen = (*it)->editor_pid->load();
    if ((*it)->finished->load() || (seen != 0 && seen != editor_pid((*it)->app))) {
      stop_editor_watch(std::move(*it));
      it = list.erase(it);
    } else {
      ++it;
    }
  }

  std::vector<std::string> folders;
  for (const auto& path : paths) {
    // A path without a slash names no folder to watch, but is still handed to the program below.
    if (path.find('/') == std::string::npos) continue;
    std::string folder = platform::parent_folder(path);
    // Several pictures from one folder need one watch. Comparing by components and not by text
    // decides what counts as the same folder.
    if (std::none_of(folders.begin(), folders.end(),
                     [&](const std::string& f) { return compare_paths_by_components(f, folder); }))
      folders.push_back(std::move(folder));
  }

  std::vector<std::string> made;
  auto outcome = [&]() -> Status {
    for (const auto& folder : folders) {
      // The collection is part of the match: the same folder and program opened for another
      // collection get a watch of their own.
      bool watched = std::any_of(list.begin(), list.end(), [&](const auto& w) {
        return compare_paths_by_components(w->folder, folder) &&
               compare_paths_by_components(w->app, app_path) && w->collection == collection_id;
      });
      if (watched) continue;
      auto started = start_folder_watch(app, state, folder, app_path, collection_id);
      if (!started) return started.error();
      // Noted before the entry is moved into the list, so that a later failure, including that of
      // the launch, can take back exactly these.
      made.push_back((*started)->id);
      list.push_back(std::move(*started));
    }
    return platform::open_asset_paths_with(paths, app_name);
  }();
  if (!outcome) {
    // Only this opening's watches go; those of earlier openings keep watching.
    for (auto it = list.begin(); it != list.end();) {
      if (std::find(made.begin(), made.end(), (*it)->id) != made.end()) {
        stop_editor_watch(std::move(*it));
        it = list.erase(it);
      } else {
        ++it;
      }
    }
  }
  return outcome;
}

Result<std::uint64_t> stop_editor(const std::string& app_name) {
  // A name that does not resolve is compared as given with the stored program paths.
  std::string app = resolve_editor_app(app_name).value_or(app_name);
  std::vector<std::unique_ptr<EditorWatch>> taken;
  {
    auto& registry = editors();
    std::lock_guard lock(registry.mutex);
    auto& list = registry.watches;
    for (auto it = list.begin(); it != list.end();) {
      if (compare_paths_by_components((*it)->app, app)) {
        (*it)->stop->store(true);
        // Taken out of the list under the lock but joined after it is released, so other callers
        // do not wait for the workers to end. Each stop flag is already up by then, which lets the
        // workers wind down side by side.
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
  // Unlike stop_editor, this keeps the lock while joining, so no opening can add a watch until the
  // last worker has ended.
  std::lock_guard lock(registry.mutex);
  std::vector<std::unique_ptr<EditorWatch>> ended = std::move(registry.watches);
  registry.watches.clear();
  // All flags go up before the first join; otherwise each worker would start to wind down only
  // after the one before it had ended.
  for (auto& watch : ended) watch->stop->store(true);
  for (auto& watch : ended) stop_editor_watch(std::move(watch));
}

std::size_t editor_watch_count() {
  auto& registry = editors();
  std::lock_guard lock(registry.mutex);
  // Counts entries, including those whose worker has finished but which no opening has cleared out
  // yet.
  return registry.watches.size();
}

std::size_t live_editor_watch_count() {
  auto& registry = editors();
  std::lock_guard lock(registry.mutex);
  // Leaves out finished workers still in the list, so this can be lower than editor_watch_count.
  return static_cast<std::size_t>(std::count_if(registry.watches.begin(), registry.watches.end(),
                                                [](const auto& w) { return !w->finished->load(); }));
}

}  // namespace lumora::import
