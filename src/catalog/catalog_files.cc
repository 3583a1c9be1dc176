/*
 * Writes catalogue files so that a target name gets its content in one step. copy_catalog_into and
 * install_catalog_file both fill a temporary file in the target's folder, move all logged changes
 * into the main file and rename it last; TempCatalog removes it when a step fails. Each temporary
 * path is also kept in a record on disk, from which remove_unfinished_catalog_copies clears what a
 * crash left. The record has to be named before that clean-up and before the first copy, because
 * without a name both do nothing with it. The hook and the record each have their own mutex.
 */
#include "catalog/catalog_files.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "catalog/database.h"
#include "catalog/foreign_catalog.h"
#include "catalog/schema.h"
#include "core/paths.h"
#include "platform/files.h"
#include "platform/regular_file.h"

namespace lumora {
namespace {

std::mutex hook_mutex;
std::function<void(std::string_view)> step_hook;

// The hook is copied under the lock and called outside it, so a hook may itself call
// set_catalog_file_step_hook without a deadlock.
void reached(std::string_view step) {
  std::function<void(std::string_view)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = step_hook;
  }
  if (hook) hook(step);
}

std::string base_name(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Only for a file whose log has been checkpointed or is meant to be dropped: commits that exist
// only in the "-wal" file are lost with it. Failures are ignored.
void remove_sidecars(std::string_view path) {
  (void)platform::remove_file_if_present(catalog_sidecar_path(path, "-wal"));
  (void)platform::remove_file_if_present(catalog_sidecar_path(path, "-shm"));
}

// The record of the temporary copies being written, one path a line.
std::mutex record_mutex;
// Empty means that no record is kept; note_unfinished and the clean-up then return at once.
std::string record_path;
// Guarded by record_mutex and written out in full after each change.
std::vector<std::string> unfinished;

// The caller holds record_mutex, which is not recursive, so taking it again here would deadlock.
void write_record_locked() {
  if (record_path.empty()) return;
  std::string text;
  for (const auto& path : unfinished) text += path + "\n";
  // A record that cannot be written costs only the clean-up after a crash, never the copy.
  (void)platform::write_file_atomically(record_path, text);
}

void note_unfinished(const std::string& path, bool writing) {
  std::lock_guard lock(record_mutex);
  if (record_path.empty()) return;
  if (writing) {
    unfinished.push_back(path);
  } else {
    std::erase(unfinished, path);
  }
  write_record_locked();
}

// A name create_temp_file_in gives a copy: ".NAME.<uuid>.tmp".
bool is_temp_copy_name(std::string_view path) {
  // The clean-up deletes what the record lists, so a damaged line must not lead it to another
  // file. The fixed parts, two dots, 36 characters of uuid and ".tmp", make 42 characters, so more
  // than 42 means that NAME is not empty. "/fotos/Katalog.sqlite3" fails already at the leading
  // dot.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return path.starts_with('/') && name.size() > 42 && name.front() == '.' && name.ends_with(".tmp") &&
         name.find('/') == std::string_view::npos;
}

// A temporary file and its sidecars, removed unless it was put in place.
class TempCatalog {
 public:
  explicit TempCatalog(std::string path) : path_(std::move(path)) { note_unfinished(path_, true); }
  // Connections to the file must be closed by now; the functions below open theirs in inner blocks
  // or after this object, so they go first. The record entry is dropped in either case, placed or
  // removed.
  ~TempCatalog() {
    if (!path_.empty()) {
      (void)platform::remove_file_if_present(path_);
      remove_sidecars(path_);
      (void)platform::remove_file_if_present(catalog_sidecar_path(path_, "-journal"));
    }
    note_unfinished(noted_, false);
  }
  // Two owners of one path would delete the file under each other.
  TempCatalog(const TempCatalog&) = delete;
  TempCatalog& operator=(const TempCatalog&) = delete;
  const std::string& path() const { return path_; }
  // To be called only after the rename succeeded. The empty path tells the destructor that there
  // is no temporary file left to remove.
  void placed() { path_.clear(); }

 private:
  std::string path_;
  // Keeps the path for the record after placed() has cleared path_. It is initialised from path_
  // and so must stay declared after it.
  std::string noted_ = path_;
};

}  // namespace

// Also forgets the paths noted so far, so it belongs before the first copy.
void set_unfinished_copies_record(std::string record) {
  std::lock_guard lock(record_mutex);
  record_path = std::move(record);
  unfinished.clear();
}

// To be run before copies start: the listed files are deleted without asking whether someone is
// still writing them.
void remove_unfinished_catalog_copies() {
  std::lock_guard lock(record_mutex);
  if (record_path.empty()) return;
  auto text = platform::read_regular_file_if_present(record_path, platform::kSettingsFileLimit);
  if (text && *text) {
    std::string_view rest = **text;
    while (!rest.empty()) {
      auto end = rest.find('\n');
      // Without a final line feed, end is npos and substr takes the whole rest as the last path.
      std::string path(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!is_temp_copy_name(path)) continue;
      (void)platform::remove_file_if_present(path);
      for (const char* suffix : {"-wal", "-shm", "-journal"})
        (void)platform::remove_file_if_present(catalog_sidecar_path(path, suffix));
    }
  }
  unfinished.clear();
  (void)platform::remove_file_if_present(record_path);
}

void set_catalog_file_step_hook(std::function<void(std::string_view)> hook) {
  std::lock_guard lock(hook_mutex);
  step_hook = std::move(hook);
}

std::string catalog_sidecar_path(std::string_view path, std::string_view suffix) {
  return std::string(path) + std::string(suffix);
}

Status remove_catalog_file(std::string_view path) { return platform::remove_file_if_present(path); }

// The row (0, 0, 0) is a log fully taken over and emptied, and (0, -1, -1) is a database without a
// write-ahead log; both pass. A row (0, 12, 9) fails, since 3 frames are still only in the log.
Status checkpoint_catalog_wal(std::string_view path) {
  auto db = open_database(path);
  if (!db) return db.error();
  return catch_result([&]() -> Status {
    db::Statement s(*db, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (!s.step()) return success();
    // busy, frames in the log, frames checkpointed: a reader or writer that holds the log back
    // leaves frames behind, and the main file alone would then be an old state.
    if (s.int64(0) != 0 || s.int64(1) != s.int64(2)) {
      return Error(
          "Das Schreibprotokoll des Katalogs konnte nicht übernommen werden, weil der Katalog gerade "
          "benutzt wird. Bitte erneut versuchen.");
    }
    return success();
  });
}

Status copy_catalog_into(std::string_view source, std::string_view target,
                         const CatalogCopyOptions& options) {
  // Made in the target's own folder, because a rename replaces a name in one step only within one
  // file system.
  auto temp_path = platform::create_temp_file_in(platform::parent_folder(target), "." + base_name(target));
  if (!temp_path) return temp_path.error();
  TempCatalog temp(*temp_path);
  // Fixed once for the whole copy: each connection below gets a deadline ending at this same
  // moment, so a foreign file cannot use up the limit anew at every stage.
  const auto until = std::chrono::steady_clock::now() + foreign_catalog_time_limit();
  {
    auto db =
        options.read_only_source || options.foreign ? open_database_read_only(source) : open_database(source);
    if (!db) return db.error();
    // Declared after db, so it is destroyed before the connection it refers to. Our own catalogues
    // get no time limit, however large they are.
    std::optional<db::Deadline> deadline;
    if (options.foreign) {
      limit_foreign_values(*db);
      deadline.emplace(*db, until);
      if (auto checked = check_catalog_tables(*db); !checked) {
        return deadline->passed() ? Error(std::string(kForeignCatalogueTooSlow)) : checked.error();
      }
    }
    // The empty file made above is a valid target; the bytes of the path go to the file system as
    // they are, so a name that is not UTF-8 still names this file.
    auto vacuumed = catch_result([&]() -> Status {
      // Files with computed columns are copied page by page instead of through VACUUM INTO. The
      // callback is how that copy learns that the time is up or that the surrounding StopScope, if
      // there is one, was stopped.
      if (options.foreign && has_computed_columns(*db)) {
        return copy_catalog_pages(*db, temp.path(), [&] {
          auto* scope = db::StopScope::current();
          return deadline->passed() || (scope && scope->stopped());
        });
      }
      db::Statement s(*db, "VACUUM INTO ?1");
      s.bind(1, temp.path());
      s.run();
      return success();
    });
    if (!vacuumed) {
      if (!options.foreign) return vacuumed.error();
      return deadline->passed() ? Error(std::string(kForeignCatalogueTooSlow))
                                : explain_foreign_catalog_error(vacuumed.error());
    }
  }
  reached("copy-written");
  if (options.foreign) {
    // Triggers and views go before the upgrade writes to the copy, tables not of ours and our tables
    // as the file defined them after it has read what an older layout keeps in them.
    auto db = open_database(temp.path());
    if (!db) return db.error();
    limit_foreign_values(*db);
    db::Deadline deadline(*db, until);
    auto prepared = catch_error([&] {
      drop_foreign_schema_objects(*db, false);
      ensure_catalog_schema(*db);
      drop_foreign_schema_objects(*db, true);
      rebuild_foreign_tables(*db);
      // Counts the file brought along were kept by whatever wrote it.
      refill_folder_asset_counts(*db);
      return Unit{};
    });
    if (!prepared) {
      return deadline.passed() ? Error(std::string(kForeignCatalogueTooSlow))
                               : explain_foreign_catalog_error(prepared.error());
    }
  } else if (auto schema = ensure_catalog_schema(temp.path()); !schema) {
    return schema.error();
  }
  // The adjustment is made on the temporary file, so nobody who opens the target can see a state
  // without it. If it throws, the copy is dropped and the target stays as it was.
  if (options.adjust) {
    auto db = open_database(temp.path());
    if (!db) return db.error();
    std::optional<db::Deadline> deadline;
    if (options.foreign) {
      limit_foreign_values(*db);
      deadline.emplace(*db, until);
    }
    auto adjusted = catch_result([&] {
      options.adjust(*db);
      return success();
    });
    if (!adjusted) {
      if (!options.foreign) return adjusted.error();
      return deadline->passed() ? Error(std::string(kForeignCatalogueTooSlow))
                                : explain_foreign_catalog_error(adjusted.error());
    }
  }
  // Only the main file is renamed, so whatever the upgrade and the adjustment left in the log must
  // be in it first. Removing the sidecars before this would lose those changes.
  if (auto checkpoint = checkpoint_catalog_wal(temp.path()); !checkpoint) return checkpoint.error();
  remove_sidecars(temp.path());
  // The content has to reach the disk before the rename, or a power failure could leave the target
  // name pointing at an incomplete file.
  if (auto synced = platform::sync_path(temp.path()); !synced) return synced.error();
  reached("copy-ready");
  // A log left beside an old file of that name would otherwise be replayed into the new copy.
  if (options.replace == platform::Replace::Allowed) remove_sidecars(target);
  // With Refused an existing target makes this fail, which create_catalog_backup answers with the
  // next counter. Its sidecars were left alone above, as they belong to the file that stays.
  if (auto renamed = platform::rename_file(temp.path(), target, options.replace); !renamed)
    return renamed.error();
  temp.placed();
  reached("copy-placed");
  return success();
}

Status install_catalog_file(std::string_view target, std::string_view source) {
  // The copy below takes the bytes of the main file alone, so commits still in the source's log
  // would be missing from it.
  if (auto checkpoint = checkpoint_catalog_wal(source); !checkpoint) return checkpoint.error();
  std::string target_path(target);
  if (platform::exists(target_path)) {
    // Everything the old file committed must be in its main file before its log may go.
    if (auto checkpoint = checkpoint_catalog_wal(target); !checkpoint) return checkpoint.error();
  }
  auto temp_path = platform::create_temp_file_in(platform::parent_folder(target), "." + base_name(target));
  if (!temp_path) return temp_path.error();
  TempCatalog temp(*temp_path);
  if (auto copied = platform::copy_file_contents(source, temp.path()); !copied) return copied.error();
  reached("install-copied");
  // Before the rename, so that a crash between the two steps leaves the old file whole and never
  // the new file beside an old log.
  remove_sidecars(target);
  reached("install-sidecars-removed");
  if (auto renamed = platform::rename_file(temp.path(), target, platform::Replace::Allowed); !renamed) {
    return renamed.error();
  }
  temp.placed();
  reached("install-placed");
  // A connection that opened the old file in the meantime may have created them again.
  remove_sidecars(target);
  // The new file is already in place here, so an error from this last step does not mean that the
  // old one is back.
  return ensure_catalog_schema(target);
}

// Tests from cheap to thorough: the same path, then the same file through device and inode, then
// the resolved folder with the name appended. The last one also covers a target that does not
// exist yet and the active file's sidecars. With /link leading to /data, "/link/k.sqlite3-wal"
// becomes "/data/k.sqlite3-wal" and matches the active "/data/k.sqlite3".
bool is_active_catalog_file(std::string_view active, std::string_view target) {
  if (compare_paths_by_components(active, target)) return true;
  std::string a(active), t(target);
  auto sa = platform::file_status(a);
  auto st = sa ? platform::file_status(t) : std::nullopt;
  if (sa && st && sa->device == st->device && sa->inode == st->inode) {
    return true;
  }
  std::string real_active = platform::resolved_path(a);
  std::string real_folder = platform::resolved_path(platform::parent_folder(t));
  if (real_active.empty() || real_folder.empty()) return false;
  // The root folder already ends in "/", so it is left out to avoid a double slash that would
  // match nothing.
  std::string canonical = (real_folder == "/" ? "" : real_folder) + "/" + base_name(t);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    if (canonical == real_active + suffix) return true;
  }
  return false;
}

std::string catalog_file_name(std::string_view name) {
  std::string mapped;
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
        c == '_') {
      mapped.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // One "_" per character: a multi-byte UTF-8 sequence is skipped whole.
    std::size_t length = 1;
    if (c >= 0xC0 && c < 0xE0)
      length = 2;
    else if (c >= 0xE0 && c < 0xF0)
      length = 3;
    else if (c >= 0xF0 && c < 0xF8)
      length = 4;
    // Only real continuation bytes are skipped. In a sequence cut short, such as a three-byte
    // start followed by one continuation byte and "a", j stops at 2 and the "a" is kept.
    std::size_t j = 1;
    while (j < length && i + j < name.size() && (static_cast<unsigned char>(name[i + j]) & 0xC0) == 0x80) ++j;
    mapped.push_back('_');
    i += j;
  }
  std::size_t begin = 0, end = mapped.size();
  while (begin < end && mapped[begin] == ' ') ++begin;
  while (end > begin && mapped[end - 1] == ' ') --end;
  auto strip = [](char c) { return c == '.' || c == '_' || c == '-'; };
  while (begin < end && strip(mapped[begin])) ++begin;
  while (end > begin && strip(mapped[end - 1])) --end;
  if (begin == end) return "Katalog";
  return mapped.substr(begin, end - begin);
}

}  // namespace lumora
