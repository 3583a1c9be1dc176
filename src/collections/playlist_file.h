// Music playlists for the music player: the track of one catalogue file (its url below the server
// music root, with the silence trims and the loudness gain the analyses found), the playlist file of
// a music export, and the way back from a player url to a catalogue path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sqlite.h"
#include "collections/collection_manifest.h"
#include "core/result.h"

namespace lumora::collections {

struct ExportedPlaylistTrack {
  std::string url;
  // Both or neither: they come from one analysis row.
  std::optional<double> leading_silence_seconds;
  std::optional<double> trailing_silence_seconds;
  std::optional<double> gain_db;

  bool operator==(const ExportedPlaylistTrack&) const = default;
};

struct ExportedPlaylist {
  std::string name;
  std::vector<ExportedPlaylistTrack> tracks;
};

// Appends the tracks of the tree in tree order (own members, then each child's subtree). A member
// outside `music_root` or a database failure throws; `tracks` then holds a part and is to be dropped.
void write_playlist_tracks(db::Connection& db, const ExportedCollectionNode& node,
                           std::string_view music_root, std::vector<ExportedPlaylistTrack>& tracks);

// The url of a path relative to the music root: its UTF-8 bytes percent-encoded, except letters,
// digits and "-._~/" (backslashes become "/" first).
std::string playlist_url_for_relative_path(std::string_view relative);

// The catalogue path a player url stands for, below `music_root`'s "audio" folder; nothing for any
// other url, and nothing for one whose decoded path climbs out with "..", or holds a NUL.
std::optional<std::string> trackloom_asset_path(std::string_view url, std::string_view music_root);

// A moment in milliseconds as RFC 3339 in UTC with three fractional digits: "2026-03-01T08:05:09.042Z".
std::string rfc3339_milliseconds(std::int64_t unix_milliseconds);

// The playlist file: pretty JSON, two blanks, no line feed at the end; absent values leave their keys
// out. Text that is not UTF-8 fails with the JSON writer's text.
Result<std::string> write_playlist_file(const ExportedPlaylist& playlist,
                                        std::int64_t exported_at_milliseconds);

// The current time in milliseconds since the epoch.
std::int64_t now_milliseconds();

}  // namespace lumora::collections
