/*
 * Turns catalogue members into player tracks and writes them as a playlist, and maps a player url
 * back to a catalogue path. On the way out, a path is made relative to the music root,
 * percent-encoded, and joined with whatever silence and loudness values the catalogue holds for
 * that file. On the way back, the url is cut down to its part below the root, decoded and checked
 * before the root is put in front. The time functions supply the export stamp.
 */
#include "collections/playlist_file.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "core/text.h"
#include "core/utf8.h"

namespace lumora::collections {

namespace {

// The path below the root, by whole components; nothing when it is not below.
std::optional<std::string_view> relative_to_root(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // The root "/" needs its own branch: it already ends in the separator that the general test
  // looks for behind the root.
  if (root == "/") {
    if (path.size() < 2 || path.front() != '/') return std::nullopt;
    return path.substr(1);
  }
  // The character behind the root must be a slash, so with "/srv/music" the path
  // "/srv/musical/a.mp3" is refused although it starts with the same text. The root itself, with
  // or without a final slash, is refused as well, since no file name would remain.
  if (path.size() <= root.size() + 1 || !path.starts_with(root) || path[root.size()] != '/')
    return std::nullopt;
  return path.substr(root.size() + 1);
}

// The slash is kept so that the folder structure stays visible in the url. "%" is not kept, so a
// literal one in a file name survives decoding.
bool url_keeps(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape is decoded when two hexadecimal digits follow; anything else stays as it is. "%41"
    // gives "A", while "%4" at the end and "%zz" are copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

std::string playlist_url_for_relative_path(std::string_view relative) {
  std::string text = to_utf8_lossy(relative);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return percent_encode(text, url_keeps);
}

void write_playlist_tracks(db::Connection& db, const ExportedCollectionNode& node,
                           std::string_view music_root, std::vector<ExportedPlaylistTrack>& tracks) {
  // A row counts only when size, modification time and analyzer version all match the member. An
  // analysis of an earlier state of the file is thereby passed over, and the track goes out
  // without those values.
  db::Statement silence(db,
                        "SELECT leading_seconds, trailing_seconds FROM party_silence WHERE asset_id=?1 AND "
                        "file_size=?2 AND modified_at=?3 AND analyzer_version=?4");
  db::Statement loudness(
      db,
      "SELECT integrated_lufs, true_peak_db, gain_db FROM audio_loudness WHERE asset_id=?1 AND "
      "file_size=?2 AND modified_at=?3 AND analyzer_version=?4");
  // A lambda cannot call itself by name, so it receives itself as an argument. The recursion
  // shares both statements, which are reset after their row has been read.
  auto walk = [&](const ExportedCollectionNode& n, auto& self) -> void {
    for (const auto& member : n.assets) {
      ExportedPlaylistTrack track;
      silence.reset();
      silence.bind_all(member.id, member.file_size, member.modified_at, std::int64_t{2});
      if (silence.step()) {
        track.leading_silence_seconds = silence.real(0);
        track.trailing_silence_seconds = silence.real(1);
      }
      silence.reset();
      loudness.reset();
      loudness.bind_all(member.id, member.file_size, member.modified_at, std::int64_t{1});
      if (loudness.step()) track.gain_db = loudness.real(2);
      loudness.reset();
      auto relative = relative_to_root(member.path, music_root);
      if (!relative) {
        throw Error("„" + member.path + "“ liegt nicht unter dem ausgewählten Player-Ordner " +
                    std::string(music_root));
      }
      track.url = playlist_url_for_relative_path(*relative);
      tracks.push_back(std::move(track));
    }
    for (const auto& child : n.children) self(child, self);
  };
  walk(node, walk);
}

// With the root "/srv/music", "x/music/audio/a%20b.mp3" becomes "/srv/music/audio/a b.mp3". A url
// without the "/music/" marker is taken as already relative.
std::optional<std::string> trackloom_asset_path(std::string_view url, std::string_view music_root) {
  std::string_view rest = trim_unicode_whitespace(url);
  constexpr std::string_view marker = "/music/";
  if (auto at = rest.find(marker); at != std::string_view::npos) rest.remove_prefix(at + marker.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // Tested on the encoded text, so the folder and its slash must appear literally; "audio%2Fa.mp3"
  // gives nothing.
  if (rest.size() < 6 || !rest.starts_with("audio/")) return std::nullopt;
  std::string decoded = percent_decode(rest);
  // An encoded "/" or ".." must not lead out of the music root, nor a NUL cut the path short.
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  // Compares whole components of the decoded path: "audio/../x" is refused, but a file called
  // "..x" is allowed. The last component has no slash behind it and is tested before the loop
  // ends.
  std::string_view parts(decoded);
  while (true) {
    auto slash = parts.find('/');
    if (parts.substr(0, slash) == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    parts.remove_prefix(slash + 1);
  }
  std::string path(music_root);
  if (path.empty() || path.back() != '/') path += '/';
  path += to_utf8_lossy(decoded);
  return path;
}

std::int64_t now_milliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string rfc3339_milliseconds(std::int64_t unix_milliseconds) {
  std::int64_t seconds = unix_milliseconds / 1000;
  std::int64_t millis = unix_milliseconds % 1000;
  // Division truncates towards zero, so a moment before 1970 leaves a negative rest. For -1 this
  // turns 0 s and -1 ms into -1 s and 999 ms, printed as 1969-12-31T23:59:59.999Z.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  return buffer;
}

Result<std::string> write_playlist_file(const ExportedPlaylist& playlist,
                                        std::int64_t exported_at_milliseconds) {
  Json out = Json::object();
  out["format"] = "quorvale-music-playlist";
  out["formatVersion"] = 1;
  out["exportedAt"] = rfc3339_milliseconds(exported_at_milliseconds);
  Json list = Json::object();
  list["name"] = playlist.name;
  Json tracks = Json::array();
  for (const auto& t : playlist.tracks) {
    Json track = Json::object();
    track["url"] = t.url;
    if (t.leading_silence_seconds) track["leading_silence_seconds"] = *t.leading_silence_seconds;
    if (t.trailing_silence_seconds) track["trailing_silence_seconds"] = *t.trailing_silence_seconds;
    if (t.gain_db) track["gain_db"] = *t.gain_db;
    tracks.push_back(std::move(track));
  }
  list["tracks"] = std::move(tracks);
  out["playlist"] = std::move(list);
  // nlohmann writes a real in its shortest round-trip form and keeps ".0" on whole numbers.
  return catch_error([&] { return out.dump(2, ' ', false, Json::error_handler_t::strict); });
}

}  // namespace lumora::collections
