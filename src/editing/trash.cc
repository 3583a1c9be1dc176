#include "editing/trash.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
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

// The cached images of a Photoshop document whose thumbnail data was cleared, deleted once that is
// committed.
struct PreviewSweep {
  CatalogCacheDirs dirs;
  std::int64_t id = 0;
  std::string uuid;
  std::optional<std::string> thumb_path;
};

// The trash marks of moved files, written and committed together. One statement per row would open a
// savepoint for each, at which the search index writes out what it holds, and one commit per row would
// write the row's pages and every index on the path and the trash mark again each time. A batch ends
// after 100 ms of moving files (or 1,000 files): each commit writes the touched index pages again, so
// fewer commits write less, while the lock is still taken only to write one batch. The files of a
// batch that cannot be written or committed go back.
class MarkBatch {
 public:
  MarkBatch(db::Connection& db, const CatalogState& state) : db_(db), state_(state) {}
  ~MarkBatch() { (void)flush(); }

  // A file just moved into the trash, to be marked in its row; a Photoshop document's thumbnail stands
  // for the file in its place and goes with it.
  void mark(std::int64_t id, const std::string& moved, const std::string& original, bool forget_thumbnail) {
    if (pending_.empty()) started_ = std::chrono::steady_clock::now();
    pending_.push_back({id, moved, original, forget_thumbnail});
  }

  bool due() const {
    return pending_.size() >= 1000 || (!pending_.empty() && std::chrono::steady_clock::now() - started_ >
                                                                std::chrono::milliseconds(100));
  }

  // Writes and commits the marks. The files whose rows are not marked go back to their places; when a
  // row cannot be marked, the rows before it stay marked and its message is the answer.
  Status flush() {
    if (pending_.empty()) return success();
    auto batch = std::exchange(pending_, {});
    std::size_t marked = 0;
    std::optional<Error> failure;
    std::vector<PreviewSweep> sweeps;
    auto committed = catch_result([&]() -> Status {
      db::Transaction transaction(db_);
      try {
        Json rows = Json::array();
        for (const auto& m : batch) rows.push_back({m.id, to_utf8_lossy(m.moved), m.original});
        db::execute(db_,
                    "UPDATE assets SET path=m.value->>1, trash_original_path=m.value->>2 "
                    "FROM json_each(?1) AS m WHERE assets.id=m.value->>0",
                    rows.dump());
        marked = batch.size();
      } catch (const Error&) {
        // The failed statement has undone itself; row by row, the rows before the failing one are marked.
        for (const auto& m : batch) {
          try {
            db::execute(db_, "UPDATE assets SET path=?1, trash_original_path=?2 WHERE id=?3",
                        to_utf8_lossy(m.moved), m.original, m.id);
          } catch (const Error& e) {
            failure = e;
            break;
          }
          ++marked;
        }
      }
      for (std::size_t i = 0; i < marked; ++i) {
        if (!batch[i].forget_thumbnail) continue;
        AssetCatalogSnapshot snapshot = asset_catalog_snapshot(db_, batch[i].id);
        auto dirs = catalog_cache_dirs(state_, db_);
        if (!dirs) return dirs.error();
        db::execute(db_, "UPDATE assets SET thumb_path=NULL, thumbnail_version=0 WHERE id=?1", batch[i].id);
        sweeps.push_back({*dirs, batch[i].id, snapshot.asset_uuid, snapshot.thumb_path});
      }
      transaction.commit();
      return success();
    });
    if (!committed) {
      marked = 0;
      failure = committed.error();
    }
    // The rows still name the old places: the files go back there, the last first.
    std::string stranded;
    for (std::size_t i = batch.size(); i-- > marked;) {
      if (!platform::move_out_of_trash(batch[i].moved, batch[i].original))
        stranded += "\nDie Datei liegt jetzt im Papierkorb: " + batch[i].moved;
    }
    if (failure) return Error(failure->message() + stranded);
    for (const auto& sweep : sweeps) {
      media::delete_asset_preview_files(sweep.dirs, sweep.id, sweep.uuid, sweep.thumb_path);
    }
    return success();
  }

 private:
  struct Mark {
    std::int64_t id;
    std::string moved, original;
    bool forget_thumbnail;
  };
  db::Connection& db_;
  const CatalogState& state_;
  std::chrono::steady_clock::time_point started_;
  std::vector<Mark> pending_;
};

Result<bool> network_volume(const std::string& path, platform::MountLookup& mounts) {
  if (path.find('\0') != std::string::npos) return Error("Ungültiger Dateipfad");
  const std::string parent = platform::parent_folder(path);
  if (mounts.resolved(parent).empty()) return Error(platform::system_error_text(errno ? errno : ENOENT));
  auto entry = mounts.entry_for(parent);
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

Status trash_one(db::Connection& db, CatalogState& state, std::int64_t id, platform::VolumeCheck& volumes,
                 platform::TrashMover& mover, MarkBatch& batch, std::int64_t& count) {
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

  auto st = platform::file_status(*path, platform::Links::NoFollow);
  if (!st) {
    int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      if (auto flushed = batch.flush(); !flushed) return flushed;
      if (auto removed = remove_asset_row(db, state, id); !removed) return removed;
      ++count;
      return success();
    }
    return Error("Datei konnte nicht geprüft werden: " + *path + ": " + platform::system_error_text(error));
  }
  if (!st->is_regular_file()) {
    return Error(
        "Es werden nur ausgewählte Dateien gelöscht; Verzeichnisse bitte im Dateimanager entfernen.");
  }

  auto network = network_volume(*path, mover.mounts());
  if (!network) return network.error();
  if (*network) {
    if (auto flushed = batch.flush(); !flushed) return flushed;
    // The row goes in the same transaction as the file: a failed delete keeps both.
    auto removed = remove_asset_row(db, state, id, [&]() -> Status {
      if (::unlink(path->c_str()) != 0) return Error(platform::system_error_text(errno));
      return success();
    });
    if (!removed) return removed;
    ++count;
    return success();
  }

  auto moved = mover.move(*path);
  if (!moved) return moved.error();
  batch.mark(id, *moved, *path, extension_from_name(fs::path(*path).filename().string()) == "psd");
  ++count;
  return success();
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
  if (!platform::is_directory(parent)) {
    return Error("Der ursprüngliche Ordner fehlt: " + parent.string());
  }
  const std::string taken = "Am ursprünglichen Ort existiert bereits eine Datei: " + original;
  if (platform::exists(original)) return Error(taken);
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

Status remove_asset_row(db::Connection& db, const CatalogState& state, std::int64_t id,
                        const std::function<Status()>& before_commit) {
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

Result<bool> is_network_volume(const std::string& path) {
  platform::MountLookup mounts;
  return network_volume(path, mounts);
}

Result<std::int64_t> trash_assets(CatalogState& state, std::vector<std::int64_t> asset_ids) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  // Every id runs the same few statements.
  db->enable_statement_cache(8);
  platform::VolumeCheck volumes;
  platform::TrashMover mover;
  std::unordered_set<std::int64_t> seen;
  std::int64_t count = 0;
  MarkBatch batch(*db, state);
  for (std::int64_t id : asset_ids) {
    if (!seen.insert(id).second) continue;
    // What was handled before a failure stays handled.
    if (auto done = trash_one(*db, state, id, volumes, mover, batch, count); !done) {
      if (auto flushed = batch.flush(); !flushed)
        return Error(done.error_message() + "\n" + flushed.error_message());
      return done.error();
    }
    if (batch.due()) {
      if (auto flushed = batch.flush(); !flushed) return flushed.error();
    }
  }
  if (auto flushed = batch.flush(); !flushed) return flushed.error();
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
