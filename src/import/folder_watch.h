// Live folder watching: a worker thread per watched folder follows its file-system events and brings
// what changed into the catalogue once it has settled, so files still being copied or written are
// never read half-finished.
//
// Manual watches ("Ordnerüberwachung") are switched on by the user for a folder inside a source
// folder; they live in memory only, so after a restart nothing is watched. The worker loop and the
// helpers below are shared with the editor round-trip watch, which runs the same loop without a
// recursive flag (only the folder's own files) and with a collection for new files.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/fs_watch.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::import::folder_watch {

using Clock = std::chrono::steady_clock;

// A file counts as settled when neither its stamp nor an event has changed for this long.
inline constexpr std::chrono::milliseconds kSettleTime{1600};
inline constexpr std::chrono::milliseconds kReceiveTimeout{250};
inline constexpr std::chrono::milliseconds kCheckInterval{500};
inline constexpr std::uint64_t kMaxAttempts = 10;
// An editor watch ends when its editor has not been seen running for this long after the start.
inline constexpr std::chrono::seconds kEditorStartTime{30};

inline constexpr const char* kRootLostMessage =
    "Überwachter Ordner ist nicht mehr erreichbar; Überwachung beendet.";

// Size and modification time of a non-empty regular file (links are not followed).
struct Stamp {
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  bool operator==(const Stamp&) const = default;
};
std::optional<Stamp> stamp(const std::string& path);

// A path waiting for its changes to settle.
struct Pending {
  std::uint64_t attempts = 0;
  std::optional<Stamp> stamp;
  Clock::time_point changed_at;
  Clock::time_point last_event;

  // Stamps the file again: a changed stamp restarts the settle time (and the attempts); otherwise
  // true once the stamp and the last event are both at least the settle time old.
  bool ready(const std::string& path, Clock::time_point now);
};
using PendingMap = std::map<std::string, Pending>;

// Whether a path belongs to a watch of `root`. Recursive: below the root, no hidden component, no
// linked folder in between, a media extension. Otherwise only the root's own files
// (eligible_direct_child).
bool eligible_scope(const std::string& path, const std::string& root, bool recursive);
bool eligible_direct_child(const std::string& path, const std::string& root);

// The media files of the watch's scope in walk order (links not followed, hidden entries skipped), or
// the first error of the walk.
Result<std::vector<std::string>> scope_files(const std::string& folder, bool recursive);

// Queues every file of the scope that is not pending yet.
void add_scope(const std::string& folder, bool recursive, PendingMap& pending, Clock::time_point now);

// Whether a watch may record the file: not in an excluded folder, and when it was there at the start
// of the watch, only when the catalogue already has it. Throws the database error.
bool import_allowed(db::Connection& db, const std::string& path, const std::set<std::string>& start_set);

// The outcome of recording one watched file.
struct UpdateOutcome {
  enum class Kind {
    recorded,  // asset_id is the file's asset
    skipped,   // the catalogue was switched or the watch is stopping: the worker ends
    deferred,  // an import is writing: try again later, without counting an attempt
    failed,    // message says why; counts as a failed attempt
  };
  Kind kind = Kind::failed;
  std::int64_t asset_id = 0;
  std::string message;
};

// Records one file, one file of all workers at a time.
UpdateOutcome update_file_in_collection(const CatalogState& catalog, const std::string& expected_cache_id,
                                        const std::string& path, const std::optional<Stamp>& expected_stamp,
                                        const std::atomic<bool>& stop,
                                        std::optional<std::int64_t> collection);

// Records the file (metadata read again, previews renewed or reset) and, for a new file, appends it to
// the collection: the file is read and its preview rendered first, then everything is written in one
// short transaction. The asset id or a message; on a message nothing is written.
Result<std::int64_t> refresh_watched_file(db::Connection& db, const std::string& path,
                                          const CatalogState& catalog, const std::atomic<bool>& stop,
                                          const std::optional<Stamp>& expected_stamp,
                                          std::optional<std::int64_t> collection);

// Returns once no watched file is being recorded. An import calls it after it has marked itself as
// running: from then on the watches wait for it instead of competing for the catalogue.
void wait_for_watched_file_updates();

// The editor form of a worker follows the editor's process: it records nothing before it has seen
// the editor run, and ends when that process is gone (or another one runs in its place).
struct EditorFollow {
  std::function<std::int64_t()> current_pid;            // 0 when the editor does not run
  std::shared_ptr<std::atomic<std::int64_t>> pid_cell;  // the pid once seen, for the registry
};

// What one worker owns.
struct Worker {
  runtime::Runtime* app = nullptr;
  std::shared_ptr<CatalogState> catalog;
  std::string root;
  std::shared_ptr<std::atomic<bool>> recursive;  // null: only the root's own files are in scope
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<std::int64_t> collection;
  std::string expected_cache_id;
  std::shared_ptr<platform::FsEventChannel> events;
  std::unique_ptr<platform::FsWatcher> watcher;
  std::set<std::string> start_set;
  std::map<std::string, Stamp> known_stamps;
  std::optional<EditorFollow> editor;
};

// Starts the system watch of the folder (with its subfolders when recursive) into the worker's
// channel; the files in that scope become the start set, and their stamps the known stamps. The
// watcher's or the walk's error.
Status start_watching(Worker& worker, const std::string& folder, bool recursive);

// Follows the events until the watch is stopped, the root is lost, the catalogue was switched, the
// channel closes or (editor form) the editor is gone.
void folder_watch_loop(Worker& worker);

// ---- manual watches --------------------------------------------------------------------------------

struct ManualFolderWatch {
  std::string path;
  bool recursive = false;
};
void to_json(Json& out, const ManualFolderWatch& watch);

// Commands.
Result<std::vector<ManualFolderWatch>> manual_folder_watch_set(const std::string& path, bool enabled,
                                                               bool recursive, CatalogState& state,
                                                               runtime::Runtime& app);
Result<std::vector<ManualFolderWatch>> manual_folder_watches();
Result<std::vector<ManualFolderWatch>> manual_folder_watch_scope(bool recursive);

// Stops every watch, manual and editor, and waits for the workers; the catalogue switch calls it
// first.
Status stop_folder_watches();

}  // namespace lumora::import::folder_watch
