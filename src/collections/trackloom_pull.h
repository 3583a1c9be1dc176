// Pulling the music player's playlists: every playlist of the service's state document becomes a
// child collection of the top-level collection "TrackLoom", its members the catalogue items its
// track urls stand for, in playlist order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "collections/trackloom_sync.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::collections {

struct TrackLoomPullResult {
  std::int64_t playlists = 0;
  std::int64_t matched_tracks = 0;
  std::int64_t missing_tracks = 0;
};
void to_json(Json& out, const TrackLoomPullResult& result);

// The id of the top-level collection "TrackLoom", created at the end of the top level when missing.
std::int64_t trackloom_root(db::Connection& db);

// Mirrors the playlists of `data` into the catalogue on `db` (outside a transaction: each playlist's
// member list is replaced in one of its own). Database failures throw; earlier playlists keep theirs.
TrackLoomPullResult pull_playlists_into_catalog(db::Connection& db, const SyncJson& data,
                                                std::string_view music_root);

// The command.
Result<TrackLoomPullResult> trackloom_pull_playlists(const CatalogState& state);

}  // namespace lumora::collections
