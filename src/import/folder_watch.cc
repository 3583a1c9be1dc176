#include "import/folder_watch.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "catalog/asset_removal.h"
#include "catalog/catalog_meta.h"
#include "catalog/database.h"
#include "catalog/write_lock_watch.h"
#include "core/file_types.h"
#include "core/paths.h"
#include "core/time.h"
#include "core/utf8.h"
#include "import/asset_upsert.h"
#include "import/editor_watch.h"
#include "import/folder_scan.h"
#include "import/source_roots.h"
#include "media/preview_cache.h"
#include "media/thumbnail_backfill.h"
#include "media/visual_hash.h"
#include "platform/files.h"
#include "platform/media_scope.h"
#include "runtime/runtime.h"

namespace lumora::import::folder_watch {
namespace {

std::string join(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// The part of `path` below `root`, by whole components; nothing when the path is not below it.
std::optional<std::string_view> relative_below(std::string_view path, std::string_view root) {
  if (root == "/") {
    if (path.size() > 1 && path.front() == '/') return path.substr(1);
    return std::nullopt;
  }
  if (path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/')
    return path.substr(root.size() + 1);
  return std::nullopt;
}

bool at_or_below(const std::string& path, const std::string& folder) {
  return compare_paths_by_components(path, folder) || relative_below(path, folder).has_value();
}

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool has_media_extension(std::string_view path) {
  auto extension = raw_extension(path);
  return extension && is_supported_media_extension(*extension);
}

// The walk of scope_files: links are never followed and hidden entries never entered, so every file
// it finds already passes the folder tests of eligible_scope.
Status walk_scope(const std::string& folder, bool recursive, std::vector<std::string>& found) {
  platform::DirHandle dir = platform::open_dir(folder);
  if (!dir) return Error(folder + ": " + std::strerror(errno));
  while (true) {
    errno = 0;
    dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return Error(folder + ": " + std::strerror(errno));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || is_hidden(name)) continue;
    std::string path = join(folder, name);
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      auto st = platform::file_status(path, platform::Links::NoFollow);
      if (!st) continue;
      type = st->is_directory() ? DT_DIR : st->is_regular_file() ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (!recursive) continue;
      if (auto walked = walk_scope(path, true, found); !walked) return walked;
    } else if (type == DT_REG && has_media_extension(name)) {
      found.push_back(std::move(path));
    }
  }
  return success();
}

Pending fresh_pending(std::optional<Stamp> stamp, Clock::time_point now) {
  Pending entry;
  entry.stamp = stamp;
  entry.changed_at = now;
  entry.last_event = now;
  return entry;
}

// One file of all workers, manual and editor, is recorded at a time.
std::mutex& update_mutex() {
  static std::mutex m;
  return m;
}

UpdateOutcome failed(std::string message) {
  return UpdateOutcome{UpdateOutcome::Kind::failed, 0, std::move(message)};
}

}  // namespace

// ---- stamps and settling ---------------------------------------------------------------------------

std::optional<Stamp> stamp(const std::string& path) {
  auto st = platform::file_status(path, platform::Links::NoFollow);
  if (!st || !st->is_regular_file() || st->size <= 0) return std::nullopt;
  return Stamp{static_cast<std::uint64_t>(st->size), static_cast<std::int64_t>(st->modified.tv_sec),
               static_cast<std::uint32_t>(st->modified.tv_nsec)};
}

bool Pending::ready(const std::string& path, Clock::time_point now) {
  auto current = folder_watch::stamp(path);
  if (current != stamp) {
    stamp = current;
    changed_at = now;
    attempts = 0;
    return false;
  }
  return now - changed_at >= kSettleTime && now - last_event >= kSettleTime;
}

// ---- scope -----------------------------------------------------------------------------------------

bool eligible_direct_child(const std::string& path, const std::string& root) {
  auto name = final_component(path);
  if (!name || is_hidden(*name)) return false;
  if (!compare_paths_by_components(platform::parent_folder(path), root)) return false;
  return has_media_extension(*name);
}

bool eligible_scope(const std::string& path, const std::string& root, bool recursive) {
  if (!recursive) return eligible_direct_child(path, root);
  auto relative = relative_below(path, root);
  if (!relative || relative->empty()) return false;
  std::vector<std::string_view> parts;
  for (std::size_t start = 0; start <= relative->size();) {
    std::size_t end = relative->find('/', start);
    if (end == std::string_view::npos) end = relative->size();
    std::string_view part = relative->substr(start, end - start);
    if (!part.empty()) {
      if (is_hidden(part)) return false;
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty() || !has_media_extension(parts.back())) return false;
  // The folders between the root and the file must be real folders, not links into elsewhere.
  std::string folder = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    folder = join(folder, parts[i]);
    auto st = platform::file_status(folder, platform::Links::NoFollow);
    if (st && st->is_symlink()) return false;
  }
  return true;
}

Result<std::vector<std::string>> scope_files(const std::string& folder, bool recursive) {
  std::vector<std::string> found;
  if (auto walked = walk_scope(folder, recursive, found); !walked) return walked.error();
  return found;
}

void add_scope(const std::string& folder, bool recursive, PendingMap& pending, Clock::time_point now) {
  if (recursive) {
    auto files = scope_files(folder, true);
    if (!files) return;
    for (const auto& path : *files) {
      if (!pending.count(path)) pending.emplace(path, fresh_pending(stamp(path), now));
    }
    return;
  }
  platform::DirHandle dir = platform::open_dir(folder);
  if (!dir) return;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string path = join(folder, entry->d_name);
    if (!eligible_direct_child(path, folder) || pending.count(path)) continue;
    pending.emplace(path, fresh_pending(stamp(path), now));
  }
}

Status start_watching(Worker& worker, const std::string& folder, bool recursive) {
  worker.events = std::make_shared<platform::FsEventChannel>();
  auto watcher = platform::FsWatcher::watch(folder, recursive, worker.events);
  if (!watcher) return watcher.error();
  worker.watcher = std::move(*watcher);
  // Taken after the watch began, so nothing written meanwhile goes unseen.
  auto files = scope_files(folder, recursive);
  if (!files) return files.error();
  for (auto& path : *files) {
    if (auto s = stamp(path)) worker.known_stamps.emplace(path, *s);
    worker.start_set.insert(std::move(path));
  }
  return success();
}

// ---- recording -------------------------------------------------------------------------------------

bool import_allowed(db::Connection& db, const std::string& path, const std::set<std::string>& start_set) {
  std::string normalized = normalize_catalog_path(to_utf8_lossy(path));
  if (ExcludedFolders::read(db).contains(normalized)) return false;
  if (start_set.count(path)) {
    return db::query_int(db, "SELECT EXISTS(SELECT 1 FROM assets WHERE path=?1)", normalized).value_or(0) !=
           0;
  }
  return true;
}

Result<std::int64_t> refresh_watched_file(db::Connection& db, const std::string& path,
                                          const CatalogState& catalog, const std::atomic<bool>& stop,
                                          const std::optional<Stamp>& expected_stamp,
                                          std::optional<std::int64_t> collection) {
  return catch_result([&]() -> Result<std::int64_t> {
    if (!final_component(path) || path.find('/') == std::string::npos) return Error("Ordner fehlt");
    auto root = root_id_for_refresh(db, platform::parent_folder(path));
    if (!root) return root.error();

    // The slow part comes first, outside any transaction: the file's metadata (read again as if it
    // had never been read) and, for an image, its new thumbnail and signature.
    auto reading = read_file_for_catalog(db, path, true, true);
    if (!reading) return reading.error();
    const bool frames = is_audio_file(path) || is_video_file(path);
    std::optional<media::RenderedPreview> preview;
    Result<media::ImageSignature> signature = Error("");
    if (!frames) {
      auto rendered = media::render_asset_preview(db, catalog, path);
      if (!rendered) return rendered.error();
      signature = media::image_signature_from_file(rendered->temp_path);
      preview.emplace(std::move(*rendered));
    }
    auto still_written = [&] { return stop.load() || folder_watch::stamp(path) != expected_stamp; };
    if (still_written()) return Error("Datei wird noch geschrieben");

    db::Transaction tx(db, db::Transaction::Kind::Immediate);
    std::string normalized = normalize_catalog_path(to_utf8_lossy(path));
    std::optional<std::int64_t> known_id;
    std::optional<std::string> old_thumb;
    {
      db::Statement s(db, "SELECT id,thumb_path FROM assets WHERE path=?1");
      s.bind(1, normalized);
      if (s.step()) {
        known_id = s.int64(0);
        old_thumb = s.opt_text(1);
      }
    }
    std::optional<media::ThumbnailJob> recorded;
    if (*reading) {
      auto written = record_file_reading(db, catalog, *root, **reading);
      if (!written) return written.error();
      recorded = std::move(*written);
    }
    std::int64_t id = 0;
    if (known_id) {
      id = *known_id;
    } else if (recorded) {
      id = recorded->asset_id;
    } else {
      return Error("Datei nicht registriert");
    }

    if (frames) {
      // Frames and covers take long; the thumbnail backfill makes them when the page asks for it.
      auto dirs = catalog_cache_dirs(catalog, db);
      if (!dirs) return dirs.error();
      auto uuid = db::query_text(db, "SELECT asset_uuid FROM assets WHERE id=?1", id).value_or("");
      media::delete_asset_preview_files(*dirs, id, uuid, known_id ? old_thumb : std::nullopt);
      db::execute(db, "UPDATE assets SET thumb_path=NULL, thumbnail_version=0 WHERE id=?1", id);
      db::execute(db, "DELETE FROM thumbnail_failures WHERE asset_id=?1", id);
    } else {
      auto installed =
          media::install_asset_preview(db, catalog, id, path, known_id ? old_thumb : std::nullopt, *preview);
      if (!installed) return installed.error();
      // A signature that cannot be made or stored only leaves the image out of the similarity search.
      (void)media::store_visual_hash(db, id, signature);
    }

    if (still_written()) return Error("Datei wird noch geschrieben");

    if (collection) {
      db::execute(
          db,
          "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) SELECT id, ?2, ?3, "
          "COALESCE((SELECT MAX(position)+1 FROM node_assets WHERE node_id=?1),0) FROM nodes WHERE "
          "id=?1",
          *collection, id, now_timestamp());
    }
    tx.commit();
    return id;
  });
}

UpdateOutcome update_file_in_collection(const CatalogState& catalog, const std::string& expected_cache_id,
                                        const std::string& path, const std::optional<Stamp>& expected_stamp,
                                        const std::atomic<bool>& stop,
                                        std::optional<std::int64_t> collection) {
  std::lock_guard lock(update_mutex());
  // An import holds the catalogue now; the file waits for it instead of competing for the write lock.
  if (catalog.import_progress.running()) return UpdateOutcome{UpdateOutcome::Kind::deferred, 0, {}};
  auto opened = open_database(catalog.db_path);
  if (!opened) return failed(opened.error_message());
  db::Connection& db = *opened;
  if (stop.load()) return UpdateOutcome{UpdateOutcome::Kind::skipped, 0, {}};
  try {
    if (catalog_cache_id(db) != expected_cache_id) return UpdateOutcome{UpdateOutcome::Kind::skipped, 0, {}};
    auto id = refresh_watched_file(db, path, catalog, stop, expected_stamp, collection);
    if (!id) return failed(id.error_message());  // its transaction rolled back
    return UpdateOutcome{UpdateOutcome::Kind::recorded, *id, {}};
  } catch (const std::exception& e) {
    return failed(e.what());
  }
}

void wait_for_watched_file_updates() { std::lock_guard lock(update_mutex()); }

// ---- the worker ------------------------------------------------------------------------------------

namespace {

void emit_error(const Worker& w, const std::string& message) {
  Json payload = Json::object();
  payload["folder"] = to_utf8_lossy(w.root);
  payload["message"] = message;
  w.app->emit("folder-watch-error", payload);
}

bool recursive_now(const Worker& w) { return w.recursive && w.recursive->load(); }

// Takes one event into the pending map.
void take_event(Worker& w, const std::string& canonical_root, const platform::FsEvent& event,
                PendingMap& pending) {
  const auto now = Clock::now();
  if (event.rescan) add_scope(w.root, recursive_now(w), pending, now);
  for (const auto& reported : event.paths) {
    std::string path = reported;
    if (auto below = relative_below(reported, canonical_root)) {
      path = join(w.root, *below);
    } else if (compare_paths_by_components(reported, canonical_root)) {
      path = w.root;
    }
    bool at_root = compare_paths_by_components(path, w.root);
    if (w.recursive && (at_root || relative_below(path, w.root)) && !w.known_stamps.empty()) {
      // Files lost with a deleted or moved folder report no event of their own.
      for (auto it = w.known_stamps.lower_bound(path);
           it != w.known_stamps.end() && it->first.starts_with(path); ++it) {
        if (!at_or_below(it->first, path) || pending.count(it->first) || platform::exists(it->first))
          continue;
        pending.emplace(it->first, fresh_pending(std::nullopt, now));
      }
    }
    if (at_root) {
      add_scope(w.root, recursive_now(w), pending, now);
    } else if (w.recursive && w.recursive->load() && relative_below(path, w.root) &&
               platform::is_directory(path)) {
      add_scope(w.root, true, pending, now);
    } else if (eligible_scope(path, w.root, recursive_now(w))) {
      w.known_stamps.erase(path);  // a file with an event of its own is always looked at
      auto [it, inserted] = pending.emplace(path, Pending{});
      if (inserted) it->second = fresh_pending(stamp(path), now);
      it->second.last_event = now;
      it->second.attempts = 0;
    }
  }
}

enum class TurnEnd { go_on, end };

TurnEnd handle_ready(Worker& w, PendingMap& pending, std::int64_t editor_seen) {
  const auto now = Clock::now();
  std::vector<std::string> ready;
  for (auto& [path, entry] : pending) {
    if (entry.ready(path, now)) ready.push_back(path);
  }
  std::vector<std::int64_t> ids;
  bool missing = false;
  bool previews = false;
  TurnEnd end = TurnEnd::go_on;
  for (const auto& path : ready) {
    auto it = pending.find(path);
    if (it == pending.end()) continue;
    if (!eligible_scope(path, w.root, recursive_now(w))) {
      pending.erase(it);
      continue;
    }
    if (w.stop->load()) break;
    // The editor quit in the middle of the turn: what it left unsaved is not the user's result.
    if (w.editor && w.editor->current_pid() != editor_seen) return TurnEnd::end;
    Pending& entry = it->second;
    if (!entry.stamp) {
      if (!platform::exists(path)) {
        pending.erase(it);
        w.known_stamps.erase(path);
        missing = true;
      }
      continue;  // an empty file or no regular file: looked at again next turn
    }
    if (auto known = w.known_stamps.find(path);
        known != w.known_stamps.end() && known->second == *entry.stamp) {
      pending.erase(it);
      continue;
    }
    bool allowed = false;
    {
      auto db = open_database(w.catalog->db_path);
      if (!db) continue;  // tried again next turn, without counting an attempt
      try {
        allowed = import_allowed(*db, path, w.start_set);
      } catch (const std::exception&) {
        continue;
      }
    }
    if (!allowed) {
      w.known_stamps[path] = *entry.stamp;
      pending.erase(it);
      continue;
    }
    const bool in_start_set = w.start_set.count(path) > 0;
    const std::optional<Stamp> used = entry.stamp;
    UpdateOutcome outcome = update_file_in_collection(*w.catalog, w.expected_cache_id, path, used, *w.stop,
                                                      in_start_set ? std::nullopt : w.collection);
    switch (outcome.kind) {
      case UpdateOutcome::Kind::skipped:
        w.stop->store(true);
        end = TurnEnd::end;
        break;
      case UpdateOutcome::Kind::deferred:
        continue;
      case UpdateOutcome::Kind::recorded:
        w.known_stamps[path] = *used;
        w.start_set.insert(path);
        pending.erase(it);
        if (is_audio_file(path) || is_video_file(path)) previews = true;
        ids.push_back(outcome.asset_id);
        continue;
      case UpdateOutcome::Kind::failed:
        entry.last_event = Clock::now();
        entry.attempts += 1;
        if (entry.attempts >= kMaxAttempts) {
          pending.erase(it);
          if (!w.stop->load()) {
            auto name = final_component(path);
            emit_error(w, to_utf8_lossy(name ? *name : path) + ": " + outcome.message);
          }
        }
        continue;
    }
    break;
  }
  if ((!ids.empty() || missing) && !w.stop->load()) {
    Json payload = Json::object();
    payload["folder"] = to_utf8_lossy(w.root);
    payload["ids"] = ids;
    payload["missing"] = missing;
    payload["previews"] = previews;
    w.app->emit("folder-watch-updated", payload);
  }
  return end;
}

// The editor checks: false once the editor seen before is gone or replaced, or when it was not seen
// within the start time.
bool editor_still_runs(Worker& w, Clock::time_point started, Clock::time_point now, std::int64_t& seen) {
  const std::int64_t current = w.editor->current_pid();
  if (seen != 0 && current != seen) return false;
  if (seen == 0 && now - started > kEditorStartTime) return false;
  if (current != 0) {
    seen = current;
    w.editor->pid_cell->store(current);
  }
  return true;
}

}  // namespace

void folder_watch_loop(Worker& w) {
  std::string canonical_root = platform::resolved_path(w.root);
  if (canonical_root.empty()) canonical_root = w.root;
  if (w.stop->load()) return;
  PendingMap pending;
  const auto started = Clock::now();
  auto last_check = started - std::chrono::seconds(1);
  std::int64_t editor_seen = 0;
  while (true) {
    auto message = w.events->receive(kReceiveTimeout);
    switch (message.kind) {
      case platform::FsEventChannel::Kind::event:
        take_event(w, canonical_root, message.event, pending);
        break;
      case platform::FsEventChannel::Kind::error:
        emit_error(w, message.error);
        break;
      case platform::FsEventChannel::Kind::timeout:
        break;
      case platform::FsEventChannel::Kind::closed:
        return;
    }
    auto now = Clock::now();
    if (now - last_check >= kCheckInterval) {
      last_check = now;
      // A folder renamed or unmounted may leave a directory of the same name behind (an empty mount
      // point): the watch itself knows that it lost the folder.
      if (w.recursive && (!platform::is_directory(w.root) || (w.watcher && w.watcher->folder_lost()))) {
        emit_error(w, kRootLostMessage);
        return;
      }
      if (w.editor && !editor_still_runs(w, started, now, editor_seen)) return;
    }
    if (w.stop->load()) return;
    if (w.catalog->import_progress.running()) continue;  // events keep being collected
    if (w.editor && editor_seen == 0) continue;          // nothing is taken back before the editor runs
    if (handle_ready(w, pending, editor_seen) == TurnEnd::end) return;
    if (w.stop->load()) return;
  }
}

// ---- manual watches --------------------------------------------------------------------------------

LUMORA_JSON_FIELDS(ManualFolderWatch, path, recursive)

namespace {

struct ManualWatch {
  std::string path;
  std::shared_ptr<std::atomic<bool>> recursive;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> finished;
  std::thread thread;

  bool live() const { return !stop->load() && !finished->load(); }
  void stop_and_join() {
    stop->store(true);
    if (thread.joinable()) thread.join();
  }
  ManualWatch() = default;
  ManualWatch(const ManualWatch&) = delete;
  ManualWatch& operator=(const ManualWatch&) = delete;
  // Also at exit: a worker must not outlive the registry that holds its thread.
  ~ManualWatch() {
    if (stop) stop_and_join();
  }
};

// The registry, held for the whole of a set (walk, database work, joins) and by the stop before a
// catalogue switch. Workers never take it.
struct ManualRegistry {
  std::mutex mutex;
  std::vector<std::unique_ptr<ManualWatch>> entries;
};
ManualRegistry& manual_registry() {
  update_mutex();  // made first, so it outlives the workers the registry joins at exit
  static ManualRegistry registry;
  return registry;
}

// What the listing commands read: a copy of the registry's entries under a lock of its own, so the
// command thread never waits for a set that is walking a large folder.
struct ListedWatch {
  std::string path;
  std::shared_ptr<std::atomic<bool>> recursive;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> finished;
};
struct Listing {
  std::mutex mutex;
  std::vector<ListedWatch> entries;
  std::uint64_t scope_changes = 0;  // manual_folder_watch_scope calls so far
  bool scope = false;               // the last value they set
};
Listing& listing() {
  static Listing l;
  return l;
}

// Called with the registry locked.
void publish(const ManualRegistry& registry) {
  std::vector<ListedWatch> entries;
  for (const auto& e : registry.entries) entries.push_back({e->path, e->recursive, e->stop, e->finished});
  std::lock_guard lock(listing().mutex);
  listing().entries = std::move(entries);
}

std::vector<ManualFolderWatch> listed_watches() {
  std::vector<ManualFolderWatch> out;
  std::lock_guard lock(listing().mutex);
  for (const auto& e : listing().entries) {
    if (e.stop->load() || e.finished->load()) continue;
    out.push_back({normalize_catalog_path(to_utf8_lossy(e.path)), e.recursive->load()});
  }
  return out;
}

constexpr const char* kUnreachableFolder =
    "Bitte einen erreichbaren Source-Ordner ohne symbolische Verknüpfung wählen";

// Everything a new watch needs, checked and gathered before its thread starts; nothing stays behind
// when a step fails.
Result<std::unique_ptr<Worker>> prepare_manual_worker(const std::string& folder, CatalogState& state,
                                                      runtime::Runtime& app) {
  if (!folder.starts_with('/') || !platform::is_directory(folder)) return Error(kUnreachableFolder);
  auto st = platform::file_status(folder, platform::Links::NoFollow);
  if (!st) return Error(std::strerror(errno));
  if (st->is_symlink()) return Error(kUnreachableFolder);

  auto opened = open_database(state.db_path);
  if (!opened) return opened.error();
  db::Connection& db = *opened;
  auto worker = std::make_unique<Worker>();
  auto checked = catch_result([&]() -> Status {
    auto root = root_id_for_refresh(db, folder);
    if (!root) return root.error();
    if (!import_allowed(db, join(folder, "__watch_scope__.jpg"), {}))
      return Error("Ausgeschlossene Ordner können nicht überwacht werden");
    worker->expected_cache_id = catalog_cache_id(db);
    return success();
  });
  if (!checked) return checked.error();

  // The system watch always covers every subfolder; the recursive flag only decides what counts.
  if (auto watching = start_watching(*worker, folder, true); !watching) return watching.error();

  // The page may show the watched folder's files from now on, until the process ends.
  platform::app_media_scope(app)->add_folder(folder);
  worker->app = &app;
  worker->root = folder;
  return worker;
}

}  // namespace

Result<std::vector<ManualFolderWatch>> manual_folder_watch_set(const std::string& path, bool enabled,
                                                               bool recursive, CatalogState& state,
                                                               runtime::Runtime& app) {
  const std::string folder = normalize_catalog_path(path);
  ManualRegistry& registry = manual_registry();
  std::lock_guard lock(registry.mutex);
  std::uint64_t scope_changes_at_start = 0;
  {
    std::lock_guard l(listing().mutex);
    scope_changes_at_start = listing().scope_changes;
  }

  for (auto it = registry.entries.begin(); it != registry.entries.end(); ++it) {
    if (!compare_paths_by_components((*it)->path, folder)) continue;
    if (enabled && (*it)->live()) {
      (*it)->recursive->store(recursive);
      return listed_watches();
    }
    std::unique_ptr<ManualWatch> ended = std::move(*it);
    registry.entries.erase(it);
    publish(registry);
    ended->stop_and_join();
    break;
  }
  if (!enabled) return listed_watches();

  auto prepared = prepare_manual_worker(folder, state, app);
  if (!prepared) return prepared.error();
  std::unique_ptr<Worker> worker = std::move(*prepared);
  worker->catalog = app.try_state<CatalogState>();
  if (!worker->catalog || worker->catalog.get() != &state) return Error("Ordnerüberwachung nicht verfügbar");

  auto entry = std::make_unique<ManualWatch>();
  entry->path = folder;
  entry->recursive = std::make_shared<std::atomic<bool>>(recursive);
  entry->stop = std::make_shared<std::atomic<bool>>(false);
  entry->finished = std::make_shared<std::atomic<bool>>(false);
  {
    // A scope change that came while this set was walking applies to the new watch as well.
    std::lock_guard l(listing().mutex);
    if (listing().scope_changes != scope_changes_at_start) entry->recursive->store(listing().scope);
  }
  worker->recursive = entry->recursive;
  worker->stop = entry->stop;
  try {
    entry->thread = std::thread([worker = std::move(worker), finished = entry->finished]() mutable {
      db::BackgroundWork work("folder watch");
      folder_watch_loop(*worker);
      worker->stop->store(true);
      finished->store(true);
      runtime::Runtime* app = worker->app;
      worker.reset();  // the system watch ends with the worker
      app->emit("folder-watch-state-changed", Json(nullptr));
    });
  } catch (const std::system_error&) {
    return Error("Ordnerüberwachung konnte nicht gestartet werden");
  }
  registry.entries.push_back(std::move(entry));
  publish(registry);
  return listed_watches();
}

Result<std::vector<ManualFolderWatch>> manual_folder_watches() { return listed_watches(); }

Result<std::vector<ManualFolderWatch>> manual_folder_watch_scope(bool recursive) {
  {
    std::lock_guard lock(listing().mutex);
    for (auto& e : listing().entries) e.recursive->store(recursive);
    listing().scope_changes += 1;
    listing().scope = recursive;
  }
  return listed_watches();
}

Status stop_folder_watches() {
  ManualRegistry& registry = manual_registry();
  std::lock_guard lock(registry.mutex);
  std::vector<std::unique_ptr<ManualWatch>> ended = std::move(registry.entries);
  registry.entries.clear();
  publish(registry);
  for (auto& e : ended) e->stop->store(true);
  for (auto& e : ended) e->stop_and_join();
  // Still holding the manual registry: the two registries are only ever taken in this order.
  stop_editor_watches();
  return success();
}

}  // namespace lumora::import::folder_watch
