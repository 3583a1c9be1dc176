// The music player's playlist state as its sync service sends it: the reply of a request, the state
// document of a pull (`revision` and `data`), its playlists with their track urls, and the merge of
// one playlist into it. Pure: no network, no catalogue.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "collections/playlist_file.h"
#include "core/result.h"

namespace lumora::collections {

// The service's documents are held in maps ordered by key, so every object we send back has its
// keys in ascending byte order whatever order the service used.
using SyncJson = nlohmann::json;

// Reads a reply body: a JSON object whose `ok` is true is the reply; anything else fails with the
// reply's `error` string, or `refusal` when it has none. A body that is no JSON fails with
// "Ungültige TrackLoom-Antwort: {}".
Result<SyncJson> read_trackloom_reply(std::string_view body, std::string_view refusal);

// The `state`.`data` of a pull reply, or "TrackLoom lieferte keinen Playlist-Stand".
Result<const SyncJson*> trackloom_state_data(const SyncJson& reply);

// `state`.`revision` of a pull reply: an integer that fits 64 signed bits, or
// "TrackLoom lieferte keine Revision".
Result<std::int64_t> trackloom_pull_revision(const SyncJson& reply);

// Merges the playlist `name` with `tracks` into the state document `data` (an object); only its five
// playlist keys change. A key of the wrong type fails with its German text and `data` may then be
// partly changed (the caller drops it).
Status merge_trackloom_playlist(SyncJson& data, const std::string& name,
                                const std::vector<ExportedPlaylistTrack>& tracks);

// The names of `playlistOrder` (trimmed, without empty ones and "favs"), then the remaining keys of
// `tagOrder` in byte order. Parts of the wrong type are passed over.
std::vector<std::string> trackloom_playlist_names(const SyncJson& data);

// The urls tagged with `name` in `trackTags`: first those `tagOrder` lists for it, in its order
// (repeats kept), then the other tagged ones in byte order.
std::vector<std::string> trackloom_playlist_urls(const SyncJson& data, const std::string& name);

// For each playlist name, the urls `trackTags` tags with it, in byte order: read once for a whole
// pull instead of once per playlist. Its texts lie in `data`, which must outlive it.
using TrackTagIndex = std::map<std::string_view, std::vector<std::string_view>, std::less<>>;
TrackTagIndex trackloom_tagged_urls(const SyncJson& data);
std::vector<std::string> trackloom_playlist_urls(const SyncJson& data, const std::string& name,
                                                 const TrackTagIndex& index);

}  // namespace lumora::collections
