/*
 * Reads and edits the JSON documents of the playlist service in memory. A reply body passes
 * read_trackloom_reply first; trackloom_state_data and trackloom_pull_revision then pick their
 * parts out of it. From the state document the reading functions derive playlist names and urls,
 * while merge_trackloom_playlist rewrites one playlist in place. Membership lives in trackTags
 * (url to names) and sequence in tagOrder (name to urls), so a change to a playlist has to update
 * both.
 */
#include "collections/trackloom_state.h"

#include <algorithm>
#include <limits>
#include <set>
#include <unordered_map>

#include "core/json.h"
#include "core/unicode_text.h"

namespace lumora::collections {

namespace {

constexpr std::string_view kFavourites = "favs";

const SyncJson* member(const SyncJson& data, const char* key) {
  if (!data.is_object()) return nullptr;
  auto it = data.find(key);
  return it == data.end() ? nullptr : &*it;
}

// The entry `key` of `data`, made an empty value of `kind` when missing; nothing when it is of
// another kind.
SyncJson* entry_of_kind(SyncJson& data, const char* key, SyncJson::value_t kind) {
  // `data` must be an object or null here: indexing any other kind by key throws in
  // nlohmann::json.
  auto it = data.find(key);
  if (it == data.end()) return &(data[key] = SyncJson(kind));
  return it->type() == kind ? &*it : nullptr;
}

}  // namespace

// `ok` must be the boolean true; a 1 or "true" counts as a refusal. With `ok` true the reply
// succeeds even if it also carries an error string.
Result<SyncJson> read_trackloom_reply(std::string_view body, std::string_view refusal) {
  auto parsed = parse_sorted_json(body);
  if (!parsed) return Error("Ungültige TrackLoom-Antwort: " + parsed.error_message());
  SyncJson reply = std::move(*parsed);
  if (reply.is_object()) {
    if (auto ok = reply.find("ok"); ok != reply.end() && ok->is_boolean() && ok->get<bool>()) return reply;
    if (auto error = reply.find("error"); error != reply.end() && error->is_string())
      return Error(error->get<std::string>());
  }
  return Error(std::string(refusal));
}

// The pointer leads into `reply`, which must outlive it. Only the presence of `data` is checked,
// not its type.
Result<const SyncJson*> trackloom_state_data(const SyncJson& reply) {
  const SyncJson* state = member(reply, "state");
  const SyncJson* data = state && state->is_object() ? member(*state, "data") : nullptr;
  if (!data) return Error("TrackLoom lieferte keinen Playlist-Stand");
  return data;
}

Result<std::int64_t> trackloom_pull_revision(const SyncJson& reply) {
  Error missing("TrackLoom lieferte keine Revision");
  if (!reply.is_object()) return missing;
  auto state = reply.find("state");
  if (state == reply.end() || !state->is_object()) return missing;
  auto revision = state->find("revision");
  if (revision == state->end()) return missing;
  // nlohmann::json parses non-negative integers as unsigned, and is_number_integer is true for
  // those too, so this branch has to come first: 9223372036854775808 is refused here instead of
  // wrapping to a negative number. A float such as 7.0 matches neither branch.
  if (revision->is_number_unsigned()) {
    auto value = revision->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return missing;
    return static_cast<std::int64_t>(value);
  }
  if (revision->is_number_integer()) return revision->get<std::int64_t>();
  return missing;
}

Status merge_trackloom_playlist(SyncJson& data, const std::string& name,
                                const std::vector<ExportedPlaylistTrack>& tracks) {
  using Kind = SyncJson::value_t;
  SyncJson* order = entry_of_kind(data, "playlistOrder", Kind::array);
  if (!order) return Error("Ungültige TrackLoom-Playlist-Reihenfolge");
  // The name is removed wherever it stands and then put in front: merging B into [A, B, C] gives
  // [B, A, C], and merging it again changes nothing.
  order->erase(std::remove_if(order->begin(), order->end(),
                              [&](const SyncJson& e) {
                                return e.is_string() && e.get_ref<const std::string&>() == name;
                              }),
               order->end());
  order->insert(order->begin(), name);

  SyncJson* tag_order = entry_of_kind(data, "tagOrder", Kind::object);
  if (!tag_order) return Error("Ungültige TrackLoom-Playlist-Reihenfolge");
  SyncJson urls = SyncJson::array();
  for (const auto& track : tracks) urls.push_back(track.url);
  (*tag_order)[name] = std::move(urls);

  SyncJson* tags = entry_of_kind(data, "trackTags", Kind::object);
  if (!tags) return Error("Ungültige TrackLoom-Playlist-Tags");
  // Old memberships go first. A url tagged only with this name is left with an empty array, which
  // the next loop erases; tracks still in the playlist get their tag back below.
  for (auto& [url, names] : tags->items()) {
    if (!names.is_array()) continue;
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const SyncJson& n) {
                                 return n.is_string() && n.get_ref<const std::string&>() == name;
                               }),
                names.end());
  }
  // erase returns the following iterator, as an erased one must not be incremented. Values that
  // are not arrays go as well, so the tagging below meets only arrays or new entries.
  for (auto it = tags->begin(); it != tags->end();) {
    if (!it->is_array() || it->empty())
      it = tags->erase(it);
    else
      ++it;
  }
  for (const auto& track : tracks) {
    SyncJson& names = (*tags)[track.url];
    if (names.is_null()) names = SyncJson::array();
    // A url that occurs twice in `tracks` is tagged once, though tagOrder keeps both places.
    bool has = std::any_of(names.begin(), names.end(), [&](const SyncJson& n) {
      return n.is_string() && n.get_ref<const std::string&>() == name;
    });
    if (!has) names.push_back(name);
  }

  SyncJson* cues = entry_of_kind(data, "trackCuePoints", Kind::object);
  if (!cues) return Error("Ungültige TrackLoom-Cue-Punkte");
  for (const auto& track : tracks) {
    // Both silences must be known; otherwise an entry already there stays as it was, as it does
    // for a track without gain below.
    if (!track.leading_silence_seconds || !track.trailing_silence_seconds) continue;
    (*cues)[track.url] = SyncJson{{"leadingSilenceSeconds", *track.leading_silence_seconds},
                                  {"trailingSilenceSeconds", *track.trailing_silence_seconds}};
  }

  SyncJson* loudness = entry_of_kind(data, "trackLoudness", Kind::object);
  if (!loudness) return Error("Ungültige TrackLoom-Lautheit");
  for (const auto& track : tracks) {
    if (track.gain_db) (*loudness)[track.url] = SyncJson{{"gainDb", *track.gain_db}};
  }
  return Unit{};
}

std::vector<std::string> trackloom_playlist_names(const SyncJson& data) {
  std::vector<std::string> names;
  if (const SyncJson* order = member(data, "playlistOrder"); order && order->is_array()) {
    for (const auto& entry : *order) {
      if (!entry.is_string()) continue;
      std::string name(trim_unicode(entry.get_ref<const std::string&>()));
      if (!name.empty() && name != kFavourites) names.push_back(std::move(name));
    }
  }
  if (const SyncJson* tags = member(data, "tagOrder"); tags && tags->is_object()) {
    // Keeps names of the order from coming twice: with playlistOrder [" A ", "favs"] and tagOrder
    // holding A, B and favs, the result is A, B.
    std::set<std::string> seen(names.begin(), names.end());
    for (const auto& [key, value] : tags->items()) {
      // An empty key would become a collection without a name, as an empty entry of the order would.
      if (key.empty() || key == kFavourites || seen.contains(key)) continue;
      seen.insert(key);
      names.push_back(key);
    }
  }
  return names;
}

TrackTagIndex trackloom_tagged_urls(const SyncJson& data) {
  TrackTagIndex index;
  const SyncJson* tags = member(data, "trackTags");
  if (!tags || !tags->is_object()) return index;
  for (auto entry = tags->begin(); entry != tags->end(); ++entry) {
    if (!entry->is_array()) continue;
    // The key as the document holds it, not a copy.
    std::string_view url = entry.key();
    for (const auto& name : *entry) {
      if (!name.is_string()) continue;
      // Urls are visited in ascending order and the names of one url in a row, so each list grows
      // sorted and a repeat can only be at its back.
      auto& urls = index[name.get_ref<const std::string&>()];
      // A name given twice in one entry tags the url once.
      if (urls.empty() || urls.back() != url) urls.push_back(url);
    }
  }
  return index;
}

std::vector<std::string> trackloom_playlist_urls(const SyncJson& data, const std::string& name) {
  return trackloom_playlist_urls(data, name, trackloom_tagged_urls(data));
}

// Example: a, b and c are tagged and tagOrder lists c, a, c, d. The order yields c, a, c and skips
// d as untagged; b was not placed and follows, so the result is c, a, c, b.
std::vector<std::string> trackloom_playlist_urls(const SyncJson& data, const std::string& name,
                                                 const TrackTagIndex& index) {
  // A shared empty list lets `tagged` refer to an existing vector in either case, without a copy.
  static const std::vector<std::string_view> none;
  auto found = index.find(name);
  const std::vector<std::string_view>& tagged = found == index.end() ? none : found->second;
  // Each tagged url, and whether the order has placed it.
  std::unordered_map<std::string_view, bool> placed;
  placed.reserve(tagged.size());
  for (std::string_view url : tagged) placed.emplace(url, false);
  std::vector<std::string> urls;
  urls.reserve(tagged.size());
  if (const SyncJson* order = member(data, "tagOrder"); order && order->is_object()) {
    if (auto it = order->find(name); it != order->end() && it->is_array()) {
      for (const auto& url : *it) {
        if (!url.is_string()) continue;
        std::string_view text = url.get_ref<const std::string&>();
        auto at = placed.find(text);
        if (at == placed.end()) continue;
        urls.emplace_back(text);
        at->second = true;
      }
    }
  }
  for (std::string_view url : tagged)
    if (!placed.find(url)->second) urls.emplace_back(url);
  return urls;
}

}  // namespace lumora::collections
