/*
 * Replaces the active catalogue's content with that of a file the user picks. The work happens on
 * a temporary copy beside the active file: it loses items in the user's trash, has its thumbnails
 * checked and takes over what the active catalogue knows about the same paths. Then a backup is
 * made and the copy is installed. The helpers take paths and open their own connections, and those
 * that write close theirs and checkpoint before returning, so the next step finds a complete main
 * file. An error before the installation leaves the active content in place.
 */
#include "catalog/catalog_replace.h"

#include <filesystem>

#include "catalog/asset_removal.h"
#include "catalog/catalog_backups.h"
#include "catalog/catalog_files.h"
#include "catalog/catalog_meta.h"
#include "catalog/database.h"
#include "catalog/foreign_catalog.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/trash.h"
#include "runtime/runtime.h"

namespace lumora {
namespace {

std::string sibling_path(std::string_view active, std::string_view name) {
  return (std::filesystem::path(active).parent_path() / name).string();
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// What differs between the two commands. Both fill it by position, so a reordered field must be
// reordered there too.
struct ReplaceKind {
  const char* title;
  bool start_in_backups;
  const char* filter_name;
  std::vector<std::string> extensions;
  const char* cancelled;
  const char* already_active;
  bool keep_saved_path;
};

Result<CatalogReplaceResult> replace_from(runtime::Runtime& app, CatalogState& state, const ReplaceKind& kind,
                                          CatalogFileWork& work) {
  std::optional<std::string> start;
  if (kind.start_in_backups) start = state.backups_dir;
  auto picked = pick_catalog_file(app, kind.title, start, kind.filter_name, kind.extensions);
  if (!picked) return picked.error();
  // The outer result holds a dialog failure and the inner optional a cancel; both end here as an
  // error.
  if (!*picked) return Error(kind.cancelled);
  const std::string chosen = **picked;
  if (is_active_catalog_file(state.db_path, chosen)) return Error(kind.already_active);
  // install_catalog_file needs the target free of other connections. Stopping this early also
  // keeps the jobs from changing the active file between the carry-over, the backup and the
  // installation.
  if (auto stopped = stop_catalog_users(app, state); !stopped) return stopped.error();
  // Everything up to the installation works on the chosen file or on what came of it.
  work.limit_time();

  // The name is fixed, so a copy left by an earlier failure is simply replaced: copy.replace keeps
  // its default, Allowed.
  const std::string temp = sibling_path(state.db_path, "catalog-replace.tmp.sqlite3");
  CatalogCopyOptions copy;
  copy.foreign = true;
  // Source folders the user has here now may come back; others only where the user's files live.
  const std::vector<std::string> known_roots = catalog_root_paths(state.db_path);
  RefusedRoots refused;
  // Runs inside copy_catalog_into, before the copy gets its final name, so temp never exists with
  // unchecked source folders. What was refused is kept for the notice in the result.
  copy.adjust = [&](db::Connection& db) {
    refused =
        limit_foreign_roots(db, known_roots, std::filesystem::path(state.db_path).parent_path().string());
  };
  if (auto copied = copy_catalog_into(chosen, temp, copy); !copied) return copied.error();
  if (auto dropped = drop_user_trash_assets(temp, state); !dropped) return dropped.error();
  // Must come before the carry-over, which may give an item the active uuid while its own
  // thumb_path stays. A file named after the old uuid would then count as invalid.
  auto thumbnails = reuse_thumbnails_by_uuid(temp);
  if (!thumbnails) return thumbnails.error();
  if (auto carried = carry_over_from_active_catalog(state.db_path, temp); !carried) return carried.error();
  // The outgoing content is kept as a backup before anything is put in its place.
  auto safety_copy = create_catalog_backup(state);
  if (!safety_copy) return safety_copy.error();
  // Cancel and time limit are read once more after this call, so one that struck during the backup
  // still ends the run before the active file is touched. The finished backup stays.
  work.point_of_no_return();
  if (work.cancelled()) return Error(kind.cancelled);
  if (work.timed_out()) return Error(std::string(kForeignCatalogueTooSlow));
  if (auto installed = install_catalog_file(state.db_path, temp); !installed) return installed.error();
  (void)remove_catalog_file(temp);

  {
    // The block closes this connection before the checkpoint below, which fails when another
    // connection keeps it from completing.
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    auto remembered = catch_error([&] {
      if (kind.keep_saved_path) {
        set_catalog_meta(*db, "saved_path", to_utf8_lossy(chosen));
      } else {
        set_catalog_meta(*db, "saved_path", std::nullopt);
      }
      return Unit{};
    });
    if (!remembered) return remembered.error();
  }
  if (auto checkpoint = checkpoint_catalog_wal(state.db_path); !checkpoint) return checkpoint.error();
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto counts = catch_error([&] { return catalog_counts(*db); });
  if (!counts) return counts.error();
  // Every thumbnail found usable is taken over as it is. With 7 files present, 2 missing and 1
  // misnamed, the result says available 7, reused 7, missing 2, invalid 1.
  ThumbnailCacheStats stats = thumbnails->stats;
  stats.reused = stats.available;
  CatalogReplaceResult result{chosen, *safety_copy, counts->first, counts->second, stats, std::nullopt};
  if (!refused.roots.empty()) result.refused_roots_notice = refused_roots_notice(refused);
  return result;
}

// Up to the installation a cancel ends the replacement with the active catalogue as it was.
Result<CatalogReplaceResult> replace_cancellable(runtime::Runtime& app, CatalogState& state,
                                                 const ReplaceKind& kind) {
  CatalogFileWork work(state);
  if (auto started = work.started(); !started) return started.error();
  auto replaced = replace_from(app, state, kind, work);
  // A cancel or timeout can surface as some other error from the step it interrupted, so the cause
  // is asked for first. A finished replacement is reported as success even if a cancel arrived
  // late.
  if (!replaced && work.cancelled()) return Error(kind.cancelled);
  if (!replaced && work.timed_out()) return Error(std::string(kForeignCatalogueTooSlow));
  if (!replaced) return explain_foreign_catalog_error(replaced.error());
  return replaced;
}

}  // namespace

Result<std::optional<std::string>> pick_catalog_file(runtime::Runtime& app, const std::string& title,
                                                     std::optional<std::string> start_folder,
                                                     const std::string& filter_name,
                                                     const std::vector<std::string>& extensions) {
  auto dialogs = app.try_state<platform::DialogProvider>();
  if (!dialogs) return Error("Die Dateiauswahl ist nicht verfügbar.");
  platform::OpenFilesDialog dialog;
  dialog.title = title;
  dialog.start_folder = std::move(start_folder);
  dialog.multiple = false;
  platform::FileFilter filter{filter_name, {}};
  for (const auto& extension : extensions) filter.patterns.push_back("*." + extension);
  dialog.filters = {filter};
  auto files = dialogs->open_files(dialog);
  if (files.empty()) return std::optional<std::string>();
  return std::optional<std::string>(files.front());
}

Status drop_user_trash_assets(std::string_view catalog_path, const CatalogState& state) {
  auto home_trash = platform::home_trash_folder();
  auto opened = open_database(catalog_path);
  if (!opened) return opened.error();
  db::Connection& db = *opened;
  if (!home_trash) return Error("Der Benutzerordner ist nicht verfügbar");
  auto dropped = catch_result([&]() -> Status {
    // Ids are collected first and the query ends with its block, so no read of assets is still
    // open while rows are deleted.
    std::vector<std::int64_t> ids;
    {
      // The home trash and the per-user trash folders of other mounts; each candidate is then checked
      // by whole path components.
      db::Statement s(db,
                      "SELECT id, path FROM assets WHERE path=?1 OR path LIKE ?2 ESCAPE '\\' "
                      "OR path LIKE '%/.Trash-%' OR path LIKE '%/.Trash/%'");
      // The folder is escaped because "_" and "%" are wildcards in LIKE: unescaped,
      // "/home/a_b/..." would also match "/home/axb/...".
      s.bind(1, *home_trash).bind(2, escape_like_pattern(*home_trash) + "/%");
      const platform::UserTrashTest in_trash;
      while (s.step()) {
        if (in_trash.holds(s.text(1))) ids.push_back(s.int64(0));
      }
    }
    if (!ids.empty()) {
      db::Transaction tx(db);
      auto removed = remove_assets_from_catalog_records(db, state, ids);
      if (!removed) return removed.error();
      tx.commit();
    }
    // Runs even when no row was dropped, since records of trashed items may still disagree with
    // the disk.
    return reconcile_trashed_assets(db, state);
  });
  if (!dropped) return dropped;
  // Closes the connection so that the checkpoint can complete. `db` refers to the same object and
  // must not be used after this.
  opened = db::Connection();
  return checkpoint_catalog_wal(catalog_path);
}

Result<ThumbnailCacheIndex> reuse_thumbnails_by_uuid(std::string_view catalog_path) {
  auto db = open_database(catalog_path);
  if (!db) return db.error();
  return catch_error([&] {
    ThumbnailCacheIndex index;
    db::Statement s(
        *db,
        "SELECT asset_uuid, thumb_path, thumbnail_version FROM assets WHERE COALESCE(thumb_path, '') <> ''");
    while (s.step()) {
      // A NULL uuid is skipped uncounted, while a blank one counts as invalid, so the three counts
      // can add up to less than the rows read.
      if (s.is_null(0)) continue;
      std::string uuid = s.text(0);
      std::string thumb = s.text(1);
      std::string name = std::filesystem::path(thumb).filename().string();
      // For uuid "ab12" the path "/cache/ab12.jpg" passes and "/cache/ab13.jpg" is invalid. The
      // disk is asked only about names that pass.
      if (is_blank(uuid) || name.empty() || !is_valid_utf8(name) || name != uuid + ".jpg") {
        ++index.stats.invalid;
        continue;
      }
      if (platform::is_regular_file(thumb)) {
        ++index.stats.available;
        index.entries.push_back({uuid, thumb, s.int64(2)});
      } else {
        ++index.stats.missing;
      }
    }
    return index;
  });
}

Status carry_over_from_active_catalog(std::string_view active, std::string_view incoming) {
  if (is_active_catalog_file(active, incoming)) return success();
  if (!platform::file_status(std::string(active)) || !platform::file_status(std::string(incoming))) {
    return success();
  }
  auto opened = open_database(incoming);
  if (!opened) return opened.error();
  db::Connection& db = *opened;
  auto attached = catch_error([&] {
    db::execute(db, "ATTACH DATABASE ?1 AS active_catalog", to_utf8_lossy(active));
    return Unit{};
  });
  if (!attached) return attached.error();
  auto carried = catch_error([&] {
    // Items are matched by exact path. Path and version of a thumbnail move as a pair: an item
    // without one takes the active "/c/a.jpg" and its version 3, while an item with its own at
    // version 2 keeps both. The CASE for the version may test thumb_path although the same
    // statement sets it, because SQLite evaluates the right-hand sides before assigning. Width and
    // height are filled separately, only where NULL.
    db.exec(
        "UPDATE assets SET asset_uuid=ac.asset_uuid, "
        "thumb_path=CASE WHEN COALESCE(assets.thumb_path, '')<>'' THEN assets.thumb_path "
        "WHEN COALESCE(ac.thumb_path, '')<>'' THEN ac.thumb_path ELSE NULL END, "
        "thumbnail_version=CASE WHEN COALESCE(assets.thumb_path, '')<>'' THEN assets.thumbnail_version "
        "WHEN COALESCE(ac.thumb_path, '')<>'' THEN ac.thumbnail_version ELSE assets.thumbnail_version END, "
        "width=COALESCE(assets.width, ac.width), height=COALESCE(assets.height, ac.height) "
        "FROM active_catalog.assets AS ac WHERE ac.path=assets.path AND COALESCE(ac.asset_uuid, '')<>''");
    // Row ids differ between the two files, so an analysis finds its item through the path and is
    // stored under the incoming id. An existing incoming analysis is replaced as a whole row, not
    // merged.
    db.exec(
        "INSERT OR REPLACE INTO asset_analysis(asset_id, visual_hash, perceptual_hash, color_signature, "
        "visual_hash_version, visual_hash_indexed_at, visual_hash_error, embedding_model, embedding_version, "
        "embedding_path, embedding_indexed_at, embedding_error, updated_at) "
        "SELECT i.id, an.visual_hash, an.perceptual_hash, an.color_signature, an.visual_hash_version, "
        "an.visual_hash_indexed_at, an.visual_hash_error, an.embedding_model, an.embedding_version, "
        "an.embedding_path, an.embedding_indexed_at, an.embedding_error, an.updated_at "
        "FROM active_catalog.asset_analysis an JOIN active_catalog.assets act ON act.id=an.asset_id "
        "JOIN main.assets i ON i.path=act.path");
    return Unit{};
  });
  // Detaching is tried even after a failed carry-over. Its own failure can be ignored because
  // closing the connection ends the attachment anyway.
  try {
    db.exec("DETACH DATABASE active_catalog;");
  } catch (const std::exception&) {
  }
  if (!carried) return carried.error();
  opened = db::Connection();
  return checkpoint_catalog_wal(incoming);
}

Result<CatalogReplaceResult> replace_catalog(runtime::Runtime& app, CatalogState& state) {
  return replace_cancellable(app, state,
                             {"Katalog ersetzen",
                              false,
                              "Lumora Katalog",
                              {"sqlite3", "sqlite", "db"},
                              "Ersetzen abgebrochen",
                              "Der gewählte Katalog ist bereits aktiv",
                              true});
}

// saved_path is cleared here, so the next save asks for a place instead of writing over the
// backup.
Result<CatalogReplaceResult> replace_catalog_from_backup(runtime::Runtime& app, CatalogState& state) {
  return replace_cancellable(app, state,
                             {"Sicherheitskopie öffnen",
                              true,
                              "Lumora Sicherheitskopie",
                              {"sqlite3"},
                              "Öffnen abgebrochen",
                              "Die gewählte Sicherheitskopie ist bereits aktiv",
                              false});
}

}  // namespace lumora
