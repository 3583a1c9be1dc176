/*
 * Adds the contents of another catalogue file to the active one. add_catalog lets the user pick
 * the file and words the errors; add_catalog_file prepares a temporary copy, attaches it as
 * `incoming` and rules out identity conflicts; merge_catalog_file wraps the work of merge in one
 * transaction. Roots and assets are matched by path, and the temp tables root_map and asset_map
 * translate incoming ids into active ones. The steps of merge therefore depend on their order:
 * each map is filled after its rows are inserted and before anything refers to them.
 */
#include "catalog/catalog_add.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "catalog/asset_sort_keys.h"
#include "catalog/catalog_files.h"
#include "catalog/collections.h"
#include "catalog/database.h"
#include "catalog/foreign_catalog.h"
#include "catalog/upgrade.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "runtime/runtime.h"

namespace lumora {
namespace {

// Puts `name` into the directory of the active catalogue.
std::string sibling_path(std::string_view active, std::string_view name) {
  return (std::filesystem::path(active).parent_path() / name).string();
}

// A collection as read from `incoming`. Both ids belong to that catalogue and mean nothing in main
// until node_map translates them; a top-level collection has no parent_id.
struct IncomingNode {
  std::int64_t id;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t position;
  std::int64_t created_at;
};

// The assets columns carried over from `incoming` for new items, as they are named in both.
constexpr const char* kCarriedAssetColumns =
    "path, filename, extension, file_size, modified_at, width, height, imported_at, captured_at, rating, "
    "camera_make, camera_model, lens, iso, aperture, shutter, focal_length, gps_latitude, gps_longitude, "
    "gps_area, "
    "location_name, location_address, keywords, metadata_indexed_at, metadata_version, ai_prompt, "
    "panorama_sources";

// "path, filename" with "i." becomes "i.path, i.filename". The list is split at every comma, so it
// may hold plain column names but no expressions with commas of their own.
std::string prefixed(std::string_view columns, std::string_view prefix) {
  std::string out;
  std::size_t at = 0;
  while (at < columns.size()) {
    std::size_t end = columns.find(',', at);
    if (end == std::string_view::npos) end = columns.size();
    std::string_view name = columns.substr(at, end - at);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    if (!out.empty()) out += ", ";
    out += std::string(prefix) + std::string(name);
    at = end + 1;
  }
  return out;
}

// Needs a filled asset_map; rows of assets missing from it drop out in the join. `columns` must
// not name asset_id, which is added here with its new value. A row that conflicts with one in the
// active catalogue is skipped, so the active one stays.
void copy_rows_of_mapped_assets(db::Connection& db, const std::string& table, std::string_view columns) {
  db.exec("INSERT OR IGNORE INTO main." + table + "(asset_id, " + std::string(columns) +
          ") SELECT m.new_id, " + prefixed(columns, "x.") + " FROM incoming." + table +
          " x JOIN asset_map m ON m.old_id=x.asset_id");
}

// Expects `incoming` to be attached and a transaction to be open on `db`. Failures leave as
// exceptions, which keeps the caller from reaching its commit.
Result<CatalogReplaceResult> merge(db::Connection& db, ThumbnailCacheIndex& thumbnails,
                                   std::string_view chosen) {
  CatalogReplaceResult result;
  result.path = std::string(chosen);
  // Temp tables live as long as the connection, so a second merge on it finds them there and has
  // to empty them first.
  db.exec(
      "CREATE TEMP TABLE IF NOT EXISTS root_map(old_id INTEGER PRIMARY KEY, new_id INTEGER NOT NULL); "
      "CREATE TEMP TABLE IF NOT EXISTS asset_map(old_id INTEGER PRIMARY KEY, new_id INTEGER NOT NULL); "
      "DELETE FROM root_map; DELETE FROM asset_map;");
  db.exec(
      "INSERT OR IGNORE INTO main.roots(path, display_name, last_scan_at) "
      "SELECT path, display_name, last_scan_at FROM incoming.roots");
  // Joined by path after the insert, so the map covers new and already known roots alike. Incoming
  // root 4, whose path main holds as root 9, gives the pair (4, 9).
  db.exec(
      "INSERT INTO root_map(old_id, new_id) SELECT i.id, r.id FROM incoming.roots i JOIN main.roots r ON "
      "r.path=i.path");
  // Only items whose path is unknown are inserted. One without an identity gets 16 random bytes as
  // 32 hex digits. thumb_path starts as NULL because paths from the thumbnail index are filled in
  // further down.
  db.exec(
      std::string("INSERT INTO main.assets(asset_uuid, root_id, ") + kCarriedAssetColumns +
      ", thumb_path, thumbnail_version) SELECT CASE WHEN COALESCE(i.asset_uuid, '')='' THEN "
      "lower(hex(randomblob(16))) ELSE i.asset_uuid END, (SELECT new_id FROM root_map WHERE "
      "old_id=i.root_id), " +
      prefixed(kCarriedAssetColumns, "i.") +
      ", NULL, 0 FROM incoming.assets i WHERE NOT EXISTS (SELECT 1 FROM main.assets a WHERE a.path=i.path)");
  // Has to be read before the next statement changes the count. Besides being reported, it decides
  // below whether collections are merged by name.
  result.assets = static_cast<std::uint64_t>(db.changes());

  // Fills gaps in items known to both and never overwrites a value the active catalogue has. A
  // rating of 0 counts as unrated: active 0 with incoming 4 becomes 4, active 3 with incoming 5
  // stays 3. For location_name and gps_area only NULL is a gap, an empty text stays. Rows inserted
  // just above get their own values again.
  db.exec(
      "UPDATE main.assets SET "
      "location_address=CASE WHEN COALESCE(assets.location_address, '')='' THEN i.location_address ELSE "
      "assets.location_address END, "
      "panorama_sources=CASE WHEN COALESCE(assets.panorama_sources, '')='' THEN i.panorama_sources ELSE "
      "assets.panorama_sources END, "
      "ai_prompt=CASE WHEN COALESCE(assets.ai_prompt, '')='' THEN i.ai_prompt ELSE assets.ai_prompt END, "
      "keywords=CASE WHEN COALESCE(assets.keywords, '')='' THEN i.keywords ELSE assets.keywords END, "
      "location_name=COALESCE(assets.location_name, i.location_name), "
      "gps_area=COALESCE(assets.gps_area, i.gps_area), "
      "rating=CASE WHEN assets.rating=0 AND i.rating IS NOT NULL THEN i.rating ELSE assets.rating END "
      "FROM incoming.assets AS i WHERE i.path=assets.path");

  // Hidden locations of the added catalogue are left behind.
  db.exec(
      "INSERT OR IGNORE INTO main.manual_locations(name, pinned, hidden, use_count, last_used_at) "
      "SELECT name, pinned, hidden, use_count, last_used_at FROM incoming.manual_locations WHERE hidden=0");
  // Runs after the insert so that new items are mapped along with known ones; all later copying
  // goes through this map.
  db.exec(
      "INSERT INTO asset_map(old_id, new_id) SELECT i.id, a.id FROM incoming.assets i JOIN main.assets a ON "
      "a.path=i.path");

  std::uint64_t reused = 0;
  {
    // Matches by identity and only where the item has no thumbnail yet, so existing ones are kept.
    db::Statement take(db,
                       "UPDATE main.assets SET thumb_path=?2, thumbnail_version=?3 WHERE asset_uuid=?1 AND "
                       "COALESCE(thumb_path, '')=''");
    for (const auto& entry : thumbnails.entries) {
      // SQLite refuses new bindings on a statement that has run and was not reset.
      take.reset();
      take.bind(1, entry.asset_uuid).bind(2, entry.thumb_path).bind(3, entry.thumbnail_version);
      take.run();
      // Adds 0 when the identity is not in the active catalogue or its item already has a
      // thumbnail, so the total counts the items that really took one.
      reused += static_cast<std::uint64_t>(db.changes());
    }
  }
  thumbnails.stats.reused = reused;
  result.thumbnail_cache = thumbnails.stats;

  // Written out in full because embedding_path is set to NULL here, while the helper below copies
  // every column unchanged.
  db.exec(
      "INSERT OR IGNORE INTO main.asset_analysis(asset_id, visual_hash, perceptual_hash, color_signature, "
      "visual_hash_version, visual_hash_indexed_at, visual_hash_error, embedding_model, embedding_version, "
      "embedding_indexed_at, embedding_error, updated_at, embedding_path) "
      "SELECT m.new_id, x.visual_hash, x.perceptual_hash, x.color_signature, x.visual_hash_version, "
      "x.visual_hash_indexed_at, x.visual_hash_error, x.embedding_model, x.embedding_version, "
      "x.embedding_indexed_at, x.embedding_error, x.updated_at, NULL "
      "FROM incoming.asset_analysis x JOIN asset_map m ON m.old_id=x.asset_id");
  copy_rows_of_mapped_assets(
      db, "audio_metadata",
      "artist, album, title, album_artist, track, disc, date, genre, composer, comment, "
      "duration, indexed_at, metadata_version");
  copy_rows_of_mapped_assets(
      db, "audio_analysis",
      "bpm, tempo_confidence, musical_key, musical_scale, key_strength, danceability, "
      "genre_labels, mood_labels, analyzed_at, basic_analyzed_at, genre_mood_analyzed_at, "
      "engine_version, error");
  // The tag-derived sort keys follow the tags the items now have.
  db.exec(
      "UPDATE main.assets SET track_title_sort=(SELECT NULLIF(title, '') FROM main.audio_metadata WHERE "
      "asset_id=assets.id), duration_sort=(SELECT " +
      duration_seconds_sql("duration") +
      " FROM main.audio_metadata WHERE asset_id=assets.id) WHERE id IN (SELECT new_id FROM asset_map)");

  // The collection tree comes along also when every item was known already; its memberships then
  // point at the items the active catalogue has.
  std::vector<IncomingNode> pending;
  {
    // `parent_id IS NOT NULL` is 0 for top-level collections, which puts them first. Deeper levels
    // are sorted by the parent's id, so a child can still come before its parent.
    db::Statement s(db,
                    "SELECT id, parent_id, name, position, created_at FROM incoming.nodes "
                    "ORDER BY parent_id IS NOT NULL, parent_id, position, name COLLATE NOCASE");
    while (s.step()) pending.push_back({s.int64(0), s.opt_int64(1), s.text(2), s.int64(3), s.int64(4)});
  }
  // Without new items the tree is merged by name: a collection the active catalogue has already under
  // the same parent (also as the "name (n)" an earlier add made of it) takes the memberships, so adding
  // a catalogue twice creates nothing the second time.
  const bool merge_by_name = result.assets == 0;
  // Incoming collection id to active id. It tells children where to attach and, at the end,
  // memberships where to go.
  std::map<std::int64_t, std::int64_t> node_map;
  std::uint64_t created = 0;
  {
    db::Statement insert(
        db, "INSERT INTO main.nodes(parent_id, name, position, created_at) VALUES(?1, ?2, ?3, ?4)");
    // The sibling of that name, or of a numbered form an earlier add gave it; the one holding most of the
    // node's items, then the newest.
    db::Statement existing(
        db,
        "SELECT n.id FROM main.nodes n WHERE n.parent_id IS ?1 AND (n.name=?2 COLLATE NOCASE OR "
        "n.name LIKE ?3 ESCAPE '\\') ORDER BY (SELECT COUNT(*) FROM main.node_assets na WHERE "
        "na.node_id=n.id AND na.asset_id IN (SELECT m.new_id FROM incoming.node_assets x JOIN "
        "asset_map m ON m.old_id=x.asset_id WHERE x.node_id=?4)) DESC, n.id DESC LIMIT 1");
    // Each pass handles the collections whose parent is mapped and leaves the rest for the next.
    // With 3 on top, 2 under 3 and 1 under 2, the list reads 3, 1, 2: the first pass maps 3 and 2,
    // the second maps 1.
    while (!pending.empty()) {
      bool progressed = false;
      for (auto it = pending.begin(); it != pending.end();) {
        std::optional<std::int64_t> parent;
        if (it->parent_id) {
          auto mapped = node_map.find(*it->parent_id);
          // The parent has not been placed yet, so this one waits for a later pass.
          if (mapped == node_map.end()) {
            ++it;
            continue;
          }
          parent = mapped->second;
        }
        if (merge_by_name) {
          existing.reset();
          // A top-level collection binds NULL as its parent; the query compares with IS because =
          // never matches NULL. For "Trip" the pattern is "Trip (%)", which finds "Trip (2)".
          existing.bind(1, parent)
              .bind(2, it->name)
              .bind(3, escape_like_pattern(it->name) + " (%)")
              .bind(4, it->id);
          if (existing.step()) {
            node_map[it->id] = existing.int64(0);
            // erase returns the following element, so the loop must not advance by itself.
            it = pending.erase(it);
            progressed = true;
            continue;
          }
        }
        // Also reached when merging by name if no sibling fits. The name is looked up on the same
        // connection and so takes account of collections created earlier in this loop.
        std::string name = unique_collection_name(db, parent, it->name);
        insert.reset();
        insert.bind(1, parent).bind(2, name).bind(3, it->position).bind(4, it->created_at);
        insert.run();
        // Must be read before another insert on this connection changes it.
        node_map[it->id] = db.last_insert_rowid();
        ++created;
        it = pending.erase(it);
        progressed = true;
      }
      // A whole pass without progress means the remaining collections hang on a parent that does
      // not exist or on each other in a circle. Without this check the loop would never end.
      if (!progressed) throw Error("Sammlungshierarchie im hinzugefügten Katalog ist ungültig");
    }
  }
  // Collections matched by name are not counted.
  result.collections = created;
  {
    db::Statement rows(db,
                       "SELECT node_id, asset_id, added_at, position FROM incoming.node_assets "
                       "ORDER BY node_id, position, asset_id");
    // OR IGNORE leaves a membership the active catalogue already has as it is, with its own
    // position and date.
    db::Statement link(db,
                       "INSERT OR IGNORE INTO main.node_assets(node_id, asset_id, added_at, position) "
                       "VALUES(?1, (SELECT new_id FROM asset_map WHERE old_id=?2), ?3, ?4)");
    while (rows.step()) {
      auto node = node_map.find(rows.int64(0));
      // A membership whose collection is not in the incoming tree has nowhere to go and is
      // dropped.
      if (node == node_map.end()) continue;
      link.reset();
      link.bind(1, node->second).bind(2, rows.int64(1)).bind(3, rows.int64(2)).bind(4, rows.int64(3));
      link.run();
    }
  }
  return result;
}

}  // namespace

Result<CatalogReplaceResult> merge_catalog_file(db::Connection& db, ThumbnailCacheIndex& thumbnails,
                                                std::string_view chosen, MergeTiming* timing) {
  // This first value counts only if opening the transaction fails; otherwise the clock is
  // restarted below.
  auto started = std::chrono::steady_clock::now();
  auto merged = catch_result([&]() -> Result<CatalogReplaceResult> {
    // Immediate takes the write lock at the start, so the merge cannot get halfway and then fail
    // to obtain it.
    db::Transaction tx(db, db::Transaction::Kind::Immediate);
    // Restarted once the lock is held, which keeps the wait for it out of write_lock_ms.
    started = std::chrono::steady_clock::now();
    auto result = merge(db, thumbnails, chosen);
    tx.commit();
    return result;
  });
  // Set after a failure as well. The transaction has ended by now, so the commit is included in
  // the time.
  if (timing) {
    timing->write_lock_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }
  return merged;
}

// Works on a temporary copy and touches the active catalogue's rows only in merge_catalog_file.
// Each refusal before that leaves them unchanged.
Result<CatalogReplaceResult> add_catalog_file(runtime::Runtime& app, CatalogState& state,
                                              const std::string& chosen, MergeTiming* timing) {
  if (is_active_catalog_file(state.db_path, chosen)) {
    return Error("Der aktive Katalog kann nicht zu sich selbst hinzugefügt werden");
  }
  if (state.import_progress.running() || state.location_progress.running()) {
    return Error(
        "Während eines Imports oder des Adressabgleichs kann kein Katalog hinzugefügt werden. Der aktive "
        "Katalog wurde nicht verändert.");
  }
  const std::string temp = sibling_path(state.db_path, "catalog-add.tmp.sqlite3");
  CatalogCopyOptions copy;
  copy.foreign = true;
  const std::vector<std::string> known_roots = catalog_root_paths(state.db_path);
  RefusedRoots refused;
  // The callback holds references to `known_roots` and `refused`, so both have to outlive the
  // copying. What it stores in `refused` is reported after the merge.
  copy.adjust = [&](db::Connection& db) {
    refused =
        limit_foreign_roots(db, known_roots, std::filesystem::path(state.db_path).parent_path().string());
  };
  if (auto copied = copy_catalog_into(chosen, temp, copy); !copied) return copied.error();
  {
    // The inner scope closes this connection before the copy is opened again below.
    auto copy_db = open_database(temp);
    if (!copy_db) return copy_db.error();
    // Done on the copy before the merge, so the removed entries never reach the active catalogue.
    auto cleaned = catch_error([&] { return remove_dot_file_assets(*copy_db); });
    if (!cleaned) return cleaned.error();
  }
  auto thumbnails = reuse_thumbnails_by_uuid(temp);
  if (!thumbnails) return thumbnails.error();
  // The thumbnail and analysis jobs write the items the merge changes; they start again after the
  // reload, as after every catalogue change.
  if (auto stopped = stop_maintenance_jobs(app, state); !stopped) return stopped.error();

  auto opened = open_database(state.db_path);
  if (!opened) return opened.error();
  db::Connection& db = *opened;
  auto attached = catch_error([&] {
    db::execute(db, "ATTACH DATABASE ?1 AS incoming", to_utf8_lossy(temp));
    return Unit{};
  });
  if (!attached) return attached.error();
  // Must run after the transaction has ended, as SQLite cannot detach inside one, and before the
  // file is deleted, as it is still open until then. A failing detach is swallowed so that it does
  // not hide the outcome of the merge.
  auto finish = [&] {
    try {
      db.exec("DETACH DATABASE incoming");
    } catch (const std::exception&) {
    }
    (void)remove_catalog_file(temp);
  };
  // Looks for an identity that stands for different paths in the two catalogues. Merging would
  // give two items the same one, and thumbnails are assigned by it. At most three paths are
  // fetched as examples for the message. The statement ends with the lambda, since an open one
  // would block the detach.
  auto conflicts = catch_error([&] {
    std::vector<std::string> paths;
    db::Statement s(db,
                    "SELECT i.path FROM incoming.assets i JOIN main.assets a ON a.asset_uuid=i.asset_uuid "
                    "WHERE COALESCE(i.asset_uuid, '')<>'' AND a.path<>i.path ORDER BY i.path LIMIT 3");
    while (s.step()) paths.push_back(s.text(0));
    return paths;
  });
  if (!conflicts) {
    finish();
    return conflicts.error();
  }
  if (!conflicts->empty()) {
    finish();
    std::string listed;
    for (const auto& path : *conflicts) listed += (listed.empty() ? "" : " \u00b7 ") + to_utf8_lossy(path);
    return Error("Katalog hinzufügen abgebrochen: gleiche Asset-ID mit anderem Dateipfad (z. B. " + listed +
                 "). Der aktive Katalog wurde nicht verändert.");
  }
  auto merged = merge_catalog_file(db, *thumbnails, chosen, timing);
  // Cleans up whether the merge succeeded or not; `merged` already holds the result or the error.
  finish();
  if (merged && !refused.roots.empty()) merged->refused_roots_notice = refused_roots_notice(refused);
  return merged;
}

Result<CatalogReplaceResult> add_catalog(runtime::Runtime& app, CatalogState& state) {
  CatalogFileWork work(state);
  if (auto started = work.started(); !started) return started.error();
  auto picked = pick_catalog_file(app, "Katalog hinzufügen", std::nullopt, "Lumora Katalog",
                                  {"sqlite3", "sqlite", "db"});
  if (!picked) return picked.error();
  // The outer result holds a failure of the dialog, the inner optional is empty when nothing was
  // chosen.
  if (!*picked) return Error("Hinzufügen abgebrochen");
  // The merge is one transaction: a cancel or the time limit that stops it leaves the active
  // catalogue as it was.
  work.limit_time();
  // The time limit is set only after the file was picked, so time spent in the dialog does not use
  // it up.
  auto added = add_catalog_file(app, state, **picked);
  // Cancel and time limit are asked before the general explanation, because the error itself may
  // only report an interrupted statement. They matter only after a failure: a cancel that comes
  // too late still returns the finished merge.
  if (!added && work.cancelled()) return Error("Hinzufügen abgebrochen");
  if (!added && work.timed_out()) return Error(std::string(kForeignCatalogueTooSlow));
  if (!added) return explain_foreign_catalog_error(added.error());
  return added;
}

}  // namespace lumora
