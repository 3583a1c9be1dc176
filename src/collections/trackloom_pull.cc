#include "collections/trackloom_pull.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "catalog/collections.h"
#include "catalog/database.h"
#include "collections/playlist_file.h"
#include "core/file_types.h"
#include "core/time.h"

namespace lumora::collections {

namespace {

constexpr std::string_view kRootName = "TrackLoom";

std::int64_t child_collection(db::Connection& db, std::int64_t root, const std::string& name) {
  if (auto id = db::query_int(
          db, "SELECT id FROM nodes WHERE parent_id=?1 AND name=?2 ORDER BY position, id LIMIT 1", root,
          name))
    return *id;
  db::execute(db,
              "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, COALESCE((SELECT "
              "MAX(position)+1 FROM nodes WHERE parent_id=?1), 0), ?3)",
              root, name, now_timestamp());
  return db.last_insert_rowid();
}

// Looks urls up by exact path, then by path with ASCII letter case ignored (lowest id first). The
// second lookup compares with NOCASE, which folds exactly the letters lower() folds, so for items in
// place it reads the path index of the browser's folder order instead of every row. Trashed items
// lie in that index by the place they came from, so a lookup among them would read all of them; they
// are few, and are read once for the whole pull, on the first url that needs them.
struct AssetFinder {
  explicit AssetFinder(db::Connection& db)
      : db(db),
        exact(db, "SELECT id FROM assets WHERE path=?1"),
        folded(db,
               "SELECT MIN(id) FROM assets WHERE trash_original_path IS NULL AND path=?1 COLLATE NOCASE") {}

  // Each statement is reset once read, so that the catalogue's read ends with its transaction.
  std::optional<std::int64_t> find(const std::string& path) {
    exact.bind(1, path);
    std::optional<std::int64_t> found;
    if (exact.step()) found = exact.int64(0);
    exact.reset();
    if (found) return found;
    folded.bind(1, path);
    if (folded.step()) found = folded.opt_int64(0);
    folded.reset();
    if (!trashed) {
      trashed.emplace();
      // A path that is not text never equals a text.
      db::Statement s(db,
                      "SELECT id, path FROM assets WHERE trash_original_path IS NOT NULL AND "
                      "typeof(path)='text'");
      while (s.step()) {
        auto [at, added] = trashed->try_emplace(ascii_lower(s.text(1)), s.int64(0));
        if (!added) at->second = std::min(at->second, s.int64(0));
      }
    }
    if (auto at = trashed->find(ascii_lower(path)); at != trashed->end())
      found = found ? std::min(*found, at->second) : at->second;
    return found;
  }

  db::Connection& db;
  db::Statement exact;
  db::Statement folded;
  // Trashed items by their path with ASCII letters folded, the lowest id of each.
  std::optional<std::unordered_map<std::string, std::int64_t>> trashed;
};

}  // namespace

void to_json(Json& out, const TrackLoomPullResult& result) {
  out = Json::object();
  out["playlists"] = result.playlists;
  out["matched_tracks"] = result.matched_tracks;
  out["missing_tracks"] = result.missing_tracks;
}

std::int64_t trackloom_root(db::Connection& db) {
  if (auto id = db::query_int(
          db, "SELECT id FROM nodes WHERE parent_id IS NULL AND name=?1 ORDER BY position, id LIMIT 1",
          kRootName))
    return *id;
  db::execute(db,
              "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, ?1, COALESCE((SELECT "
              "MAX(position)+1 FROM nodes WHERE parent_id IS NULL), 0), ?2)",
              kRootName, now_timestamp());
  return db.last_insert_rowid();
}

TrackLoomPullResult pull_playlists_into_catalog(db::Connection& db, const SyncJson& data,
                                                std::string_view music_root) {
  TrackLoomPullResult result;
  std::int64_t root = trackloom_root(db);
  TrackTagIndex tagged = trackloom_tagged_urls(data);
  std::vector<std::string> names = trackloom_playlist_names(data);

  // Every playlist's items first, all in one read of the catalogue: looked up between the
  // playlists' commits, each lookup would begin a read of its own and search the log those commits
  // wrote. The pull writes collections only, never items, so the answers are the same.
  std::vector<std::vector<std::optional<std::int64_t>>> found(names.size());
  {
    db::Transaction read(db, db::Transaction::Kind::Deferred);
    AssetFinder finder(db);
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (const auto& url : trackloom_playlist_urls(data, names[i], tagged)) {
        auto path = trackloom_asset_path(url, music_root);
        found[i].push_back(path ? finder.find(*path) : std::nullopt);
      }
    }
    read.commit();
  }

  for (std::size_t i = 0; i < names.size(); ++i) {
    ++result.playlists;
    std::int64_t child = child_collection(db, root, names[i]);
    std::vector<std::int64_t> members;
    // An item is a member once: a url listed twice, or two spellings of one file, keep its first place.
    std::unordered_set<std::int64_t> taken;
    for (const auto& id : found[i]) {
      if (!id) {
        ++result.missing_tracks;
        continue;
      }
      ++result.matched_tracks;
      if (taken.insert(*id).second) members.push_back(*id);
    }
    replace_collection_assets(db, child, members);
  }
  return result;
}

Result<TrackLoomPullResult> trackloom_pull_playlists(const CatalogState& state) {
  std::string token = stored_trackloom_token(state);
  if (token.empty()) return Error(std::string(kNotPairedMessage));
  auto settings = trackloom_settings(state);
  if (!settings) return settings.error();
  auto reply = trackloom_sync_request(*settings, token, SyncJson{{"action", "pull"}});
  if (!reply) return reply.error();
  auto data = trackloom_state_data(*reply);
  if (!data) return data.error();
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  try {
    return pull_playlists_into_catalog(*db, **data, settings->music_root);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace lumora::collections
