/*
 * Keeps folders on disk and the paths stored in the catalogue in step when a folder is created,
 * renamed, moved, taken over, removed or excluded. Renaming and moving meet in one helper that
 * changes the disk first, then rewrites the stored paths in a transaction, and puts the folder
 * back if the database fails. Taking over a folder that was moved elsewhere uses the same prefix
 * rewrite but leaves the disk folders alone. The commands that receive the catalogue state open
 * their own connection, while the helpers given a connection work on their caller's, inside its
 * transaction if there is one.
 */
#include "import/source_folders.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "catalog/asset_removal.h"
#include "catalog/catalog_state.h"
#include "catalog/collections.h"
#include "catalog/database.h"
#include "catalog/path_prefix.h"
#include "core/file_types.h"
#include "core/paths.h"
#include "core/time.h"
#include "core/unicode_text.h"
#include "core/utf8.h"
#include "editor/package_store.h"
#include "editor/relocations.h"
#include "import/source_roots.h"
#include "platform/files.h"

namespace lumora::import {
namespace {

namespace fs = std::filesystem;

std::string joined(const std::string& folder, const std::string& name) {
  // The name must be a bare component: with an absolute right-hand side the path operator would
  // drop the folder and return the name alone.
  return (fs::path(folder) / name).string();
}

std::string display_name_of(const std::string& folder) {
  // The whole path stands in when there is no last component or its bytes are not valid UTF-8, so
  // the result is empty only for an empty folder.
  auto last = final_component(folder);
  return last && is_valid_utf8(*last) ? std::string(*last) : folder;
}

// Never over an existing name, never a copy: a move to another file system is refused in our words,
// where the system's would be "Invalid cross-device link".
Status move_folder(const std::string& from, const std::string& to) {
  // The target does not exist yet, so its parent tells which file system it would land on. If
  // either status cannot be read, the comparison is skipped and the rename itself reports what is
  // wrong.
  auto source = platform::file_status(from);
  auto parent = platform::file_status(fs::path(to).parent_path().string());
  if (source && parent && source->device != parent->device) {
    return Error(
        "Ordner konnte nicht umbenannt werden: Das Ziel liegt auf einem anderen Laufwerk. Ordner werden nur "
        "innerhalb eines Laufwerks verschoben.");
  }
  // The caller has already looked for an existing target, but one can appear between that look and
  // this call; refusing to replace covers the gap.
  if (auto moved = platform::rename_file(from, to, platform::Replace::Refused); !moved)
    return Error("Ordner konnte nicht umbenannt werden: " + moved.error_message());
  return success();
}

// Every check comes before the rename, so a refused request leaves disk and catalogue as they
// were. The raw source and target address the disk; their normalised forms are what the database
// is asked about and what is returned.
Result<std::string> relocate_source_folder(db::Connection& db, const std::string& source,
                                           const std::string& target) {
  std::string old_path = normalize_catalog_path(source), new_path = normalize_catalog_path(target);
  // Must precede the test for an existing target: a folder moved to where it already is would
  // otherwise be refused because of itself.
  if (old_path == new_path) return new_path;
  if (!platform::is_directory(source)) return Error("Ordner nicht gefunden: " + old_path);
  if (platform::exists(target)) return Error("Ziel existiert bereits: " + new_path);
  fs::path parent = fs::path(new_path).parent_path();
  if (parent.empty() || new_path == "/") return Error("Zielordner konnte nicht bestimmt werden");
  if (!platform::is_directory(parent.string())) return Error("Zielordner nicht gefunden: " + parent.string());
  auto catalogued = folder_is_catalogued(db, old_path);
  if (!catalogued) return catalogued.error();
  if (!*catalogued) return Error("Ordner ist nicht im Katalog");

  if (auto moved = move_folder(source, target); !moved) return moved.error();
  // A thrown database error becomes a result here, so that control reaches the step below that
  // moves the folder back. Both updates share one transaction, so the stored paths change together
  // or not at all.
  auto rewritten = catch_result([&]() -> Status {
    db::Transaction tx(db, db::Transaction::Kind::Immediate);
    rewrite_folder_prefix(db, old_path, new_path);
    // Runs after the prefix rewrite, because the root row is found under its new path by then. A
    // folder that is no root matches no row, which is fine.
    db::execute(db, "UPDATE roots SET display_name=?1 WHERE path=?2", display_name_of(new_path), new_path);
    tx.commit();
    return success();
  });
  if (!rewritten) {
    // The catalogue still names the old place, so the folder goes back there.
    (void)platform::rename_file(target, source, platform::Replace::Refused);
    return rewritten.error();
  }
  return new_path;
}

}  // namespace

bool folder_is_available(const std::string& path) { return platform::is_directory(path); }

Result<std::string> validate_folder_name(std::string_view name) {
  std::string trimmed(trim_unicode(name));
  // Has to come before the next test, as front() on an empty string is undefined.
  if (trimmed.empty()) return Error("Ordnername darf nicht leer sein");
  // The leading dot also rules out "." and "..", and a slash would let the name reach into another
  // folder once it is joined to the parent.
  if (trimmed.front() == '.' || trimmed.find_first_of("/:") != std::string::npos)
    return Error("Ordnername ist nicht gültig");
  return trimmed;
}

// The folder is compared as given, so callers normalise it first. The third query looks below the
// folder too: with only "/Fotos/2024/Mai" recorded, "/Fotos" counts as catalogued.
Result<bool> folder_is_catalogued(db::Connection& db, const std::string& folder) {
  return catch_result([&]() -> Result<bool> {
    if (db::query_int(db, "SELECT EXISTS(SELECT 1 FROM assets WHERE " + sql_path_below("path", 1) + ")",
                      folder)
            .value_or(0))
      return true;
    if (db::query_int(db, "SELECT EXISTS(SELECT 1 FROM roots WHERE path=?1)", folder).value_or(0))
      return true;
    return db::query_int(
               db,
               "SELECT EXISTS(SELECT 1 FROM catalog_folders WHERE " + sql_path_at_or_below("path", 1) + ")",
               folder)
               .value_or(0) != 0;
  });
}

// Swaps the prefix and keeps the rest. Moving "/a/b" to "/x", the old length is 4, so "/a/b/c.jpg"
// keeps its text from character 5, "/c.jpg", and becomes "/x/c.jpg"; the row "/a/b" itself keeps
// nothing and becomes "/x". SQLite counts characters in both length and substr, so umlauts do not
// shift the cut.
void rewrite_folder_prefix(db::Connection& db, const std::string& old_folder, const std::string& new_folder) {
  // Table and column names cannot be bound as parameters, so they are pasted into the SQL from
  // this fixed list. Another column that stores such paths needs an entry here, or it keeps the
  // old prefix after a move.
  static const std::pair<const char*, const char*> kPlaces[] = {
      {"assets", "path"},          {"assets", "trash_original_path"}, {"roots", "path"},
      {"catalog_folders", "path"}, {"excluded_folders", "path"},      {"folder_asset_order", "folder_path"}};
  for (auto [table, column] : kPlaces) {
    std::string c = column;
    // Catalogue folders are a set of paths: one the import recorded under the new name meanwhile
    // (it saw the folder on disk already moved) is the same folder, not a conflict.
    const bool set_of_paths = std::string_view(table) == "catalog_folders";
    // Outside the catalogue folders a constraint clash is not smoothed over: the plain UPDATE
    // throws, and the caller gives up its transaction.
    db::execute(db,
                std::string(set_of_paths ? "UPDATE OR REPLACE " : "UPDATE ") + table + " SET " + c +
                    "=?1 || substr(" + c + ", length(?2) + 1) WHERE " + sql_path_at_or_below(c, 2),
                new_folder, old_folder);
  }
}

// The directory is made first and recorded second; if the recording fails, the directory is
// removed again, so no folder stays behind that the catalogue does not know.
Result<std::string> create_source_subfolder(const CatalogState& state, const std::string& parent_path,
                                            const std::string& name) {
  auto valid = validate_folder_name(name);
  if (!valid) return valid.error();
  if (!platform::is_directory(parent_path)) return Error("Ordner nicht gefunden: " + parent_path);
  std::string target = joined(parent_path, *valid);
  if (platform::exists(target)) return Error("Ordner existiert bereits: " + target);
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  // The page names the parent: only a folder the catalogue shows may get a new folder, not any folder
  // of the system.
  auto catalogued = folder_is_catalogued(*db, normalize_catalog_path(parent_path));
  if (!catalogued) return catalogued.error();
  if (!*catalogued) return Error("Ordner ist nicht im Katalog");
  if (!platform::make_directory(target, 0777)) return Error(std::strerror(errno));
  auto recorded = catch_result([&]() -> Status {
    // A row can already exist, for example when the folder was once recorded and later deleted
    // outside the application; it then stays with its first creation time.
    db::execute(*db, "INSERT OR IGNORE INTO catalog_folders(path, created_at) VALUES(?1, ?2)",
                normalize_catalog_path(target), now_timestamp());
    return success();
  });
  // rmdir takes away only an empty directory, so anything another program has put there meanwhile
  // survives.
  if (!recorded) {
    ::rmdir(target.c_str());
    return recorded.error();
  }
  return target;
}

Result<std::string> rename_source_folder(const CatalogState& state, const std::string& path,
                                         const std::string& name) {
  auto valid = validate_folder_name(name);
  if (!valid) return valid.error();
  std::string folder = normalize_catalog_path(path);
  fs::path parent = fs::path(folder).parent_path();
  // Both tests are needed: a relative name without a slash has an empty parent, whereas the parent
  // of "/" is "/" again.
  if (parent.empty() || folder == "/") return Error("Übergeordneter Ordner konnte nicht bestimmt werden");
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return relocate_source_folder(*db, path, joined(parent.string(), *valid));
}

Result<std::string> move_source_folder(const CatalogState& state, const std::string& path,
                                       const std::string& target_parent) {
  if (path_is_within_folder(target_parent, path))
    return Error("Ordner kann nicht in sich selbst verschoben werden");
  auto name = final_component(path);
  if (!name) return Error("Ordnername konnte nicht bestimmt werden");
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  // Choosing the parent the folder already has yields the same path, which the helper answers as a
  // success without touching anything.
  return relocate_source_folder(*db, path, joined(target_parent, std::string(*name)));
}

// The order matters: the cheap path checks come first, then, under the write lock, the catalogue
// checks, the search for evidence on disk and the updates. An early return or an exception skips
// the commit.
Result<std::string> reassign_source_folder(const CatalogState& state, const std::string& path,
                                           const std::string& destination) {
  std::string old_path = normalize_catalog_path(path), new_path = normalize_catalog_path(destination);
  if (old_path == new_path) return new_path;
  if (!old_path.starts_with('/') || !new_path.starts_with('/'))
    return Error("Bitte lokale Ordner mit vollständigem Pfad auswählen");
  // With the old folder inside the new one, the check of the target further down would find the
  // old folder's own entries there and report a merge.
  if (path_is_within_folder(new_path, old_path) || path_is_within_folder(old_path, new_path))
    return Error("Alter und neuer Ordner dürfen nicht ineinander liegen");
  if (!platform::is_directory(new_path)) return Error("Der neue Speicherort ist kein erreichbarer Ordner");
  auto opened = open_database(state.db_path);
  if (!opened) return opened.error();
  db::Connection& db = *opened;

  return catch_result([&]() -> Result<std::string> {
    // Immediate takes the write lock at the start, so no other connection can change the catalogue
    // between the checks and the rewrite that relies on them.
    db::Transaction tx(db, db::Transaction::Kind::Immediate);
    auto old_known = folder_is_catalogued(db, old_path);
    if (!old_known) return old_known.error();
    if (!*old_known) return Error("Ordner ist nicht im Katalog");
    auto new_known = folder_is_catalogued(db, new_path);
    if (!new_known) return new_known.error();
    if (*new_known) {
      return Error(
          "Der Zielordner oder einer seiner Unterordner ist bereits im Katalog. Eine Zusammenführung ist "
          "nicht "
          "möglich.");
    }

    std::vector<std::string> paths;
    {
      // The inner block ends the reading statement before the same tables are updated.
      db::Statement s(db, "SELECT path FROM assets WHERE " + sql_path_below("path", 1));
      s.bind(1, old_path);
      while (s.step()) paths.push_back(s.text(0));
    }
    // A folder without media offers nothing to compare, so it is accepted on the checks above
    // alone.
    if (!paths.empty()) {
      bool found = false;
      for (const auto& p : paths) {
        // From "/a/b" to "/x/y", the asset "/a/b/c/1.jpg" is looked for as "/x/y/c/1.jpg". A
        // single hit is enough, so files lost or deleted since do not block the takeover.
        if (platform::is_regular_file(new_path + p.substr(old_path.size()))) {
          found = true;
          break;
        }
      }
      if (!found) {
        return Error(
            "Im gewählten Ordner wurde keine der katalogisierten Dateien unter ihrem bisherigen relativen "
            "Pfad "
            "gefunden. Bitte den verschobenen Ordner selbst auswählen.");
      }
    }

    // Caught here rather than by the surrounding wrapper so that the message says which step
    // failed.
    try {
      rewrite_folder_prefix(db, old_path, new_path);
    } catch (const std::exception& e) {
      return Error(std::string("Ordnerzuweisung konnte nicht gespeichert werden: ") + e.what());
    }
    std::string name = display_name_of(new_path);
    db::execute(db, "UPDATE roots SET display_name=?1 WHERE path=?2", name, new_path);
    // Must happen before the assets are assigned below, since that update looks for their root
    // among these rows.
    if (!root_id_for_refresh(db, new_path))
      db::execute(db, "INSERT INTO roots(path, display_name) VALUES(?1, ?2)", new_path, name);
    // The longest matching root wins: with roots "/x" and "/x/y", the asset "/x/y/1.jpg" goes to
    // "/x/y". The slash added in the comparison keeps "/x/y" from claiming "/x/yz/1.jpg".
    db::execute(
        db,
        "UPDATE assets SET root_id=(SELECT id FROM roots WHERE assets.path=roots.path OR "
        "substr(assets.path, 1, length(roots.path) + 1)=roots.path || '/' ORDER BY length(roots.path) "
        "DESC LIMIT 1) WHERE " +
            sql_path_below("path", 1),
        new_path);
    db::execute(db, "INSERT OR IGNORE INTO catalog_folders(path, created_at) VALUES(?1, ?2)", new_path,
                now_timestamp());
    // The editor packages follow their files; a fault rolls the whole reassignment back.
    if (auto queued = editor::write_pending_relocations(editor::editor_data::root(state), old_path, new_path);
        !queued)
      return queued.error();
    tx.commit();
    return new_path;
  });
}

bool folder_has_enclosing_root(db::Connection& db, const std::string& folder) {
  db::Statement s(db, "SELECT path FROM roots");
  while (s.step()) {
    std::string root = s.text(0);
    if (root != folder && path_is_within_folder(folder, root)) return true;
  }
  return false;
}

Result<std::int64_t> remove_root_folder(const CatalogState& state, const std::string& path) {
  auto opened = open_database(state.db_path);
  if (!opened) return opened.error();
  db::Connection& db = *opened;
  // Declared outside the lambda because the list of cache files is needed after the transaction
  // has ended.
  AssetRemoval removal;
  auto removed = catch_result([&]() -> Result<std::int64_t> {
    auto root = db::query_int(db, "SELECT id FROM roots WHERE path=?1", path);
    std::string folder = normalize_catalog_path(path);
    bool on_disk = platform::is_directory(folder);

    // One pass over every asset, filtered here: cheaper than a prefix query per root, and exact.
    std::vector<std::int64_t> ids;
    {
      db::Statement s(db, "SELECT id, path FROM assets");
      while (s.step()) {
        if (path_is_within_folder(s.text(1), folder)) ids.push_back(s.int64(0));
      }
    }
    auto folders = db::query_int(
        db, "SELECT COUNT(*) FROM catalog_folders WHERE " + sql_path_at_or_below("path", 1), folder);
    // Any one of the three is enough to go on: a root row, a catalogue folder at or below the
    // path, or media below it.
    if (!root && folders.value_or(0) == 0 && ids.empty()) return Error("Ordner nicht im Katalog gefunden");

    db::Transaction tx(db, db::Transaction::Kind::Immediate);
    // Read before the root rows change, and used further down to decide whether an exclusion is
    // needed.
    bool nested = folder_has_enclosing_root(db, folder);
    // Has to be asked while the media are still recorded; the pruning afterwards looks only at
    // these collections.
    auto collections = collections_containing_assets(db, ids);
    auto taken = remove_assets_from_catalog_records(db, state, ids);
    if (!taken) return taken.error();
    removal = std::move(taken).value();
    prune_empty_collection_nodes(db, collections);
    if (root) db::execute(db, "DELETE FROM roots WHERE id=?1", *root);
    db::execute(db, "DELETE FROM catalog_folders WHERE " + sql_path_at_or_below("path", 1), folder);
    // Three outcomes: inside another root and still on disk, the folder is excluded, and repeating
    // this refreshes count and time; inside another root but gone from disk, an older exclusion is
    // dropped; outside other roots, the exclusions stay untouched.
    if (nested && on_disk) {
      // The next refresh of the enclosing root must not bring these media back.
      db::execute(db,
                  "INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, ?2, ?3) "
                  "ON CONFLICT(path) DO UPDATE SET asset_count=excluded.asset_count, "
                  "excluded_at=excluded.excluded_at",
                  folder, static_cast<std::int64_t>(ids.size()), now_timestamp());
    } else if (nested) {
      db::execute(db, "DELETE FROM excluded_folders WHERE path=?1", folder);
    }
    tx.commit();
    return static_cast<std::int64_t>(ids.size());
  });
  // Only after the commit: a rolled-back removal keeps the thumbnails of the rows that stay.
  if (removed) delete_removed_cache_files(removal.cache_files);
  return removed;
}

LUMORA_JSON_FIELDS(ExcludedFolderEntry, path, relative_path, asset_count, is_missing)

Result<std::vector<ExcludedFolderEntry>> list_excluded_folders(const CatalogState& state,
                                                               const std::string& parent_path) {
  std::string parent = normalize_catalog_path(parent_path);
  // For "/" no slash is added, as a prefix of two characters would cut the first letter off each
  // relative path.
  std::string prefix = parent == "/" ? parent : parent + "/";
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_result([&]() -> Result<std::vector<ExcludedFolderEntry>> {
    std::vector<ExcludedFolderEntry> entries;
    db::Statement s(*db, "SELECT path, asset_count FROM excluded_folders WHERE " +
                             sql_path_at_or_below("path", 1) + " ORDER BY path COLLATE NOCASE");
    s.bind(1, parent);
    while (s.step()) {
      ExcludedFolderEntry e{s.text(0), {}, s.int64(1), false};
      // Below "/Fotos" the prefix has 7 characters, so "/Fotos/2024/Mai" shows as "2024/Mai". The
      // parent itself has only 6 and needs its own branch, because substr throws when it starts
      // beyond the end.
      e.relative_path = e.path == parent ? "Dieser Ordner" : e.path.substr(prefix.size());
      // Asked of the disk on each listing and not stored, so a folder that comes back stops being
      // shown as missing.
      e.is_missing = !platform::is_directory(e.path);
      entries.push_back(std::move(e));
    }
    return entries;
  });
}

Result<std::int64_t> restore_excluded_folders(const CatalogState& state,
                                              const std::vector<std::string>& paths) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_result([&]() -> Result<std::int64_t> {
    std::int64_t restored = 0;
    for (const auto& text : paths) {
      std::string folder = normalize_catalog_path(text);
      // The media below get new thumbnails when the refresh brings them back.
      db::execute(*db,
                  "UPDATE assets SET thumb_path=NULL, thumbnail_version=0 WHERE path=?1 OR " +
                      sql_path_below("path", 2),
                  text, folder);
      db::execute(*db, "DELETE FROM excluded_folders WHERE path=?1", text);
      // changes() reports the latest statement, so this must directly follow the DELETE. The sum
      // counts exclusions lifted, not media; a path that was not excluded adds 0.
      restored += db->changes();
    }
    return restored;
  });
}

}  // namespace lumora::import
