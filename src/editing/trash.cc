#include "editing/trash.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <unordered_set>

#include "catalog/asset_record.h"
#include "catalog/asset_removal.h"
#include "catalog/asset_snapshot.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/utf8.h"
#include "media/preview_cache.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/trash.h"
#include "platform/volumes.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;

// Removes the rows of assets whose files are gone or deleted, all or nothing, and then their cached
// images. `before_commit` runs inside the transaction: when it fails, the rows stay.
Status remove_rows(db::Connection& db, const CatalogState& state, std::int64_t id,
                   const std::function<Status()>& before_commit = nullptr) {
  auto removal = catch_result([&]() -> Result<AssetRemoval> {
    db::Transaction transaction(db);
    auto removed = remove_assets_from_catalog_records(db, state, {id});
    if (!removed) return removed;
    if (before_commit) {
      if (auto done = before_commit(); !done) return done.error();
    }
    transaction.commit();
    return removed;
  });
  if (!removal) return removal.error();
  delete_removed_cache_files(removal->cache_files);
  return success();
}

// A Photoshop document's thumbnail stands for the file in its place; it goes with the file.
Status forget_thumbnail(db::Connection& db, const CatalogState& state, std::int64_t id) {
  return catch_result([&]() -> Status {
    AssetCatalogSnapshot snapshot = asset_catalog_snapshot(db, id);
    auto dirs = catalog_cache_dirs(state, db);
    if (!dirs) return dirs.error();
    media::delete_asset_preview_files(*dirs, id, snapshot.asset_uuid, snapshot.thumb_path);
    db::execute(db, "UPDATE assets SET thumb_path=NULL, thumbnail_version=0 WHERE id=?1", id);
    return success();
  });
}

Status trash_one(db::Connection& db, CatalogState& state, std::int64_t id, platform::VolumeCheck& volumes,
                 std::int64_t& count) {
  auto path = asset_path_for_id(db, id);
  if (!path) return path.error();
  auto trashed = catch_error([&] {
    return db::query_int(db, "SELECT trash_original_path IS NOT NULL FROM assets WHERE id=?1", id);
  });
  if (!trashed) return trashed.error();
  if (trashed->value_or(0) != 0) return Error("Die Datei liegt bereits im Papierkorb.");
  if (path->find('\0') != std::string::npos) return Error("Ungültiger Dateipfad");
  // An unplugged drive's files are not gone: their rows must keep ratings, keywords and memberships.
  if (!volumes.available(*path)) {
    return Error("Volume nicht erreichbar; Katalogeintrag bleibt erhalten: " + *path);
  }

  struct stat st {};
  if (::lstat(path->c_str(), &st) != 0) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      if (auto removed = remove_rows(db, state, id); !removed) return removed;
      ++count;
      return success();
    }
    return Error("Datei konnte nicht geprüft werden: " + *path + ": " + platform::system_error_text(error));
  }
  if (!S_ISREG(st.st_mode)) {
    return Error(
        "Es werden nur ausgewählte Dateien gelöscht; Verzeichnisse bitte im Dateimanager entfernen.");
  }

  auto network = is_network_volume(*path);
  if (!network) return network.error();
  if (*network) {
    // The row goes in the same transaction as the file: a failed delete keeps both.
    auto removed = remove_rows(db, state, id, [&]() -> Status {
      if (::unlink(path->c_str()) != 0) return Error(platform::system_error_text(errno));
      return success();
    });
    if (!removed) return removed;
    ++count;
    return success();
  }

  auto moved = platform::move_path_to_user_trash(*path);
  if (!moved) return moved.error();
  auto marked = catch_result([&] {
    db::execute(db, "UPDATE assets SET path=?1, trash_original_path=?2 WHERE id=?3", to_utf8_lossy(*moved),
                *path, id);
    return success();
  });
  if (!marked) {
    // The row still names the old place: the file goes back there.
    if (auto back = platform::move_out_of_trash(*moved, *path); !back) {
      return Error(marked.error_message() + "\nDie Datei liegt jetzt im Papierkorb: " + *moved);
    }
    return marked;
  }
  if (extension_from_name(fs::path(*path).filename().string()) == "psd") {
    if (auto cleared = forget_thumbnail(db, state, id); !cleared) return cleared;
  }
  ++count;
  return success();
}

bool entry_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Status restore_one(db::Connection& db, std::int64_t id) {
  auto row = catch_error([&] {
    db::Statement s(db,
                    "SELECT path, trash_original_path FROM assets WHERE id=?1 AND trash_original_path IS "
                    "NOT NULL");
    s.bind(1, id);
    std::optional<std::pair<std::string, std::string>> out;
    if (s.step()) out.emplace(s.text(0), s.text(1));
    return out;
  });
  if (!row) return row.error();
  if (!*row) return Error("Die Datei liegt nicht im Papierkorb.");
  const auto& [trashed, original] = **row;
  if (!platform::is_regular_file(trashed)) return Error("Die Datei ist nicht mehr im Papierkorb.");
  fs::path parent = fs::path(original).parent_path();
  if (parent.empty() || original == "/") return Error("Der ursprüngliche Ordner ist ungültig.");
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return Error("Der ursprüngliche Ordner fehlt: " + parent.string());
  }
  const std::string taken = "Am ursprünglichen Ort existiert bereits eine Datei: " + original;
  if (entry_exists(original)) return Error(taken);
  auto moved = platform::move_out_of_trash(trashed, original, [&] {
    return catch_result([&] {
      db::execute(db, "UPDATE assets SET path=?1, trash_original_path=NULL WHERE id=?2", original, id);
      return success();
    });
  });
  // A file that took the name after the check is not replaced either.
  if (!moved && platform::is_exists_error(moved.error_message())) return Error(taken);
  return moved;
}

}  // namespace

Result<bool> is_network_volume(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error("Ungültiger Dateipfad");
  std::string folder = platform::resolved_path(platform::parent_folder(path));
  if (folder.empty()) return Error(platform::system_error_text(errno ? errno : ENOENT));
  auto entry = platform::mount_entry_for(folder, platform::read_mount_table());
  std::string fstype = entry ? entry->fstype : std::string();
  switch (platform::volume_kind(fstype)) {
    case platform::VolumeKind::Local:
      return false;
    case platform::VolumeKind::Network:
      return true;
    case platform::VolumeKind::Unknown:
      break;
  }
  return Error("Unbekannte Art von Laufwerk („" + (fstype.empty() ? std::string("?") : fstype) +
               "“): Die Datei wird weder in den Papierkorb gelegt noch gelöscht: " + path);
}

Result<std::int64_t> trash_assets(CatalogState& state, std::vector<std::int64_t> asset_ids) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  platform::VolumeCheck volumes;
  std::unordered_set<std::int64_t> seen;
  std::int64_t count = 0;
  for (std::int64_t id : asset_ids) {
    if (!seen.insert(id).second) continue;
    if (auto done = trash_one(*db, state, id, volumes, count); !done) return done.error();
  }
  return count;
}

Status restore_trashed_assets(CatalogState& state, std::vector<std::int64_t> asset_ids) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  for (std::int64_t id : asset_ids) {
    if (auto done = restore_one(*db, id); !done) return done;
  }
  return success();
}

}  // namespace lumora::editing
