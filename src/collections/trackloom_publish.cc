/*
 * Checks what can be settled locally first, from the pairing to the collection's name, so a
 * collection that can't be published causes no request. Then follow exactly two requests, a pull
 * and a push, with the merge between them; a failure at any step before the push leaves the
 * service's state unchanged.
 */
#include "collections/trackloom_publish.h"

#include "catalog/database.h"
#include "collections/collection_export.h"
#include "collections/collection_manifest.h"
#include "collections/trackloom_pull.h"
#include "core/unicode_text.h"

namespace lumora::collections {

void to_json(Json& out, const TrackLoomPublishResult& result) {
  out = Json::object();
  out["name"] = result.name;
  out["tracks"] = result.tracks;
}

Result<TrackLoomPublishResult> trackloom_publish_collection(const CatalogState& state, std::int64_t node_id) {
  std::string token = stored_trackloom_token(state);
  if (token.empty()) return Error(std::string(kNotPairedMessage));
  auto settings = trackloom_settings(state);
  if (!settings) return settings.error();
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  std::vector<ExportedPlaylistTrack> tracks;
  std::string name;
  try {
    ExportedCollectionNode tree = export_collection_node(*db, node_id);
    bool member_seen = false;
    // The second test refuses a collection in which no member was seen.
    if (!is_audio_collection(tree, member_seen) || !member_seen)
      return Error("Nur Sammlungen mit Audiodateien können als TrackLoom-Playlist veröffentlicht werden");
    write_playlist_tracks(*db, tree, settings->music_root, tracks);
    name = std::string(trim_unicode(tree.name));
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  // Tested after trimming, so a name of spaces alone is refused too.
  if (name.empty()) return Error("Die Sammlung braucht einen Namen");

  auto reply = trackloom_sync_request(*settings, token, SyncJson{{"action", "pull"}});
  if (!reply) return reply.error();
  auto revision = trackloom_pull_revision(*reply);
  if (!revision) return revision.error();
  auto data = trackloom_state_data(*reply);
  if (!data) return data.error();
  if (!(*data)->is_object()) return Error("Ungültiger TrackLoom-Playlist-Stand");
  // The merge edits this copy, not the pulled reply.
  SyncJson document = **data;
  if (auto merged = merge_trackloom_playlist(document, name, tracks); !merged) return merged.error();

  // The revision must come from the same pull as the merged state, or the service would compare
  // against the wrong one.
  SyncJson push = {{"action", "push"}, {"baseRevision", *revision}, {"state", std::move(document)}};
  auto pushed = trackloom_sync_request(*settings, token, push);
  if (!pushed) return pushed.error();
  return TrackLoomPublishResult{name, static_cast<std::int64_t>(tracks.size())};
}

}  // namespace lumora::collections
