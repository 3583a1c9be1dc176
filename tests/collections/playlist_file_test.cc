// Player playlists: urls both ways, the playlist file's exact bytes, and the tracks read from the
// catalogue with the analyses that still match their file.
#include "collections/playlist_file.h"

#include <gtest/gtest.h>

#include "browse/catalog_rows.h"
#include "testing/temp_dir.h"

namespace lumora::collections {
namespace {

// Checks the path from catalogue members to a player playlist: relative paths become
// percent-encoded urls, urls are mapped back to paths below the music root, and tracks are written
// as JSON text with a UTC time. The url and file tests work on literals alone. The PlaylistTracks
// tests use a fresh catalogue, where track(), silence() and loudness() insert rows that match each
// other unless a test overrides a value. write_playlist_tracks() then walks a tree and appends one
// track per member, or throws.
TEST(PlaylistUrl, EncodesEveryByteButTheUnreservedOnes) {
  struct Case {
    std::string relative, url;
  } cases[] = {
      {"audio/Ä b.mp3", "audio/%C3%84%20b.mp3"},  {"audio/Ä b (1).mp3", "audio/%C3%84%20b%20%281%29.mp3"},
      {"a-b_c.d~e/F9.flac", "a-b_c.d~e/F9.flac"}, {"x\\y%z#?&+.mp3", "x/y%25z%23%3F%26%2B.mp3"},
      {"bad\xff.mp3", "bad%EF%BF%BD.mp3"},  // not UTF-8: the replacement character
  };
  // Slashes stay, and a backslash becomes one. Encoding goes byte by byte, so the two bytes of Ä
  // give %C3%84, and the invalid byte 0xff turns into the three bytes of U+FFFD.
  for (const auto& c : cases) EXPECT_EQ(playlist_url_for_relative_path(c.relative), c.url) << c.relative;
}

TEST(PlaylistUrl, MapsBackToTheCatalogueOnlyBelowTheAudioFolder) {
  const std::string root = "/srv/music";
  struct Case {
    std::string url;
    std::optional<std::string> path;
  } cases[] = {
      {"  https://player.example:8443/music/audio/a%20b.mp3 \n", "/srv/music/audio/a b.mp3"},
      {"///audio/x.mp3", "/srv/music/audio/x.mp3"},
      {"audio/%C3%84%20b.mp3", "/srv/music/audio/Ä b.mp3"},
      {"audio/100%25.mp3", "/srv/music/audio/100%.mp3"},
      {"audio/a%2", "/srv/music/audio/a%2"},
      {"audio/a%zz%4", "/srv/music/audio/a%zz%4"},
      {"audio/%c3%a4.mp3", "/srv/music/audio/ä.mp3"},
      {"audio/%FF.mp3", "/srv/music/audio/\xef\xbf\xbd.mp3"},
      {"/music/video/x.mp4", std::nullopt},
      {"Audio/x.mp3", std::nullopt},
      {"audio", std::nullopt},
      {"audio/", "/srv/music/audio/"},
      {"", std::nullopt},
      // Nothing decoded may lead out of the music root or cut the path.
      {"audio/../../etc/passwd", std::nullopt},
      {"audio/%2E%2E/%2e%2e/etc/passwd", std::nullopt},
      {"audio/x%2F..%2F..%2Fetc", std::nullopt},
      {"audio/..", std::nullopt},
      {"audio/a%00.mp3", std::nullopt},
      {"audio/..a/b..", "/srv/music/audio/..a/b.."},
  };
  // White space, scheme, host, leading slashes and a leading music folder are dropped before the
  // rest must start with "audio/". Broken escapes such as "%zz" stay as text. The check for ".."
  // applies to the decoded path, so "%2E%2E" and "%2F" are caught, and it looks at whole segments,
  // which lets "..a" pass.
  for (const auto& c : cases) EXPECT_EQ(trackloom_asset_path(c.url, root), c.path) << c.url;
  // A root that ends in a slash must not lead to a double slash.
  EXPECT_EQ(trackloom_asset_path("audio/x.mp3", "/srv/music/"), "/srv/music/audio/x.mp3");
}

TEST(PlaylistFile, IsWrittenInTheExactFormWithAbsentKeysLeftOut) {
  ExportedPlaylist playlist;
  playlist.name = "Party: A/B";
  // The values are url, leading silence, trailing silence and gain, in that order.
  playlist.tracks.push_back({"audio/a.mp3", 1.5, 3.0, -6.25});
  playlist.tracks.push_back({"audio/b.mp3", std::nullopt, std::nullopt, 0.1});
  // A silence of 0.0 is a value and gets written; only the absent gain loses its key.
  playlist.tracks.push_back({"audio/c.mp3", 0.0, 2.0, std::nullopt});
  auto text = write_playlist_file(playlist, 1765872000000);
  ASSERT_TRUE(text) << text.error_message();
  EXPECT_EQ(*text, R"({
  "format": "quorvale-music-playlist",
  "formatVersion": 1,
  "exportedAt": "2025-12-16T08:00:00.000Z",
  "playlist": {
    "name": "Party: A/B",
    "tracks": [
      {
        "url": "audio/a.mp3",
        "leading_silence_seconds": 1.5,
        "trailing_silence_seconds": 3.0,
        "gain_db": -6.25
      },
      {
        "url": "audio/b.mp3",
        "gain_db": 0.1
      },
      {
        "url": "audio/c.mp3",
        "leading_silence_seconds": 0.0,
        "trailing_silence_seconds": 2.0
      }
    ]
  }
})");
}

TEST(PlaylistFile, TimesKeepThreeFractionalDigitsInUtc) {
  EXPECT_EQ(rfc3339_milliseconds(0), "1970-01-01T00:00:00.000Z");
  // The last three digits are the milliseconds, and 42 has to be padded to "042".
  EXPECT_EQ(rfc3339_milliseconds(1709280309042), "2024-03-01T08:05:09.042Z");
  // The division into seconds must round down: -1 ms is second -1 plus 999 ms. Rounding towards
  // zero would leave a negative fraction.
  EXPECT_EQ(rfc3339_milliseconds(-1), "1969-12-31T23:59:59.999Z");
}

class PlaylistTracks : public ::testing::Test {
 protected:
  PlaylistTracks() : db(lumora::testing::new_catalog(dir.file("c.sqlite3"))) {}

  ExportedCollectionAsset track(const std::string& path) {
    ExportedCollectionAsset a;
    a.id = lumora::testing::insert_asset(db, {{"path", path}});
    a.path = path;
    // This size and the time below equal the defaults in silence() and loudness(), so an analysis
    // counts as current unless a test changes it.
    a.file_size = 1000;
    a.modified_at = 1700000000;
    return a;
  }
  void silence(std::int64_t id, Json changes = Json::object()) {
    Json row = {{"asset_id", id},    {"leading_seconds", 0.5},    {"trailing_seconds", 1.25},
                {"file_size", 1000}, {"modified_at", 1700000000}, {"analyzer_version", 2},
                {"analyzed_at", 1}};
    // Keys in changes replace the defaults, and all others stay as they are.
    row.update(changes);
    lumora::testing::insert_row(db, "party_silence", row);
  }
  void loudness(std::int64_t id, Json changes = Json::object()) {
    Json row = {{"asset_id", id},        {"integrated_lufs", -14.0}, {"true_peak_db", -1.0},
                {"gain_db", -2.5},       {"file_size", 1000},        {"modified_at", 1700000000},
                {"analyzer_version", 1}, {"analyzed_at", 1}};
    row.update(changes);
    lumora::testing::insert_row(db, "audio_loudness", row);
  }

  // Must be declared before db: the constructor asks it for the path, and on destruction the
  // connection goes first.
  lumora::testing::TempDir dir;
  db::Connection db;
};

TEST_F(PlaylistTracks, TakeOnlyAnalysesThatMatchTheFileAndTheAnalyzerInTreeOrder) {
  ExportedCollectionNode root;
  auto both = track("/srv/music/audio/both.mp3");
  silence(both.id);
  loudness(both.id);
  auto old_analyzer = track("/srv/music/audio/old.mp3");
  // Silence counts only with version 2 here, so this one is dropped, while the loudness of the
  // same file still supplies its gain.
  silence(old_analyzer.id, {{"analyzer_version", 1}});
  loudness(old_analyzer.id);
  auto resized = track("/srv/music/audio/resized.mp3");
  // Silence differs in size (999 against 1000) and loudness in time, and either mismatch alone is
  // enough to drop the analysis.
  silence(resized.id, {{"file_size", 999}});
  loudness(resized.id, {{"modified_at", 1}});
  auto silence_only = track("/srv/music/other/Ä b (1).mp3");
  silence(silence_only.id);
  root.assets = {both, old_analyzer};
  ExportedCollectionNode first, second, deep;
  first.assets = {resized};
  deep.assets = {both};
  // Copies deep, so its members have to be in place before this line.
  first.children = {deep};
  second.assets = {silence_only};
  root.children = {first, second};

  std::vector<ExportedPlaylistTrack> tracks;
  write_playlist_tracks(db, root, "/srv/music/", tracks);
  std::vector<ExportedPlaylistTrack> expected = {
      {"audio/both.mp3", 0.5, 1.25, -2.5},
      {"audio/old.mp3", std::nullopt, std::nullopt, -2.5},
      {"audio/resized.mp3", std::nullopt, std::nullopt, std::nullopt},
      {"audio/both.mp3", 0.5, 1.25, -2.5},
      {"other/%C3%84%20b%20%281%29.mp3", 0.5, 1.25, std::nullopt},
  };
  // "both" appears twice, once per membership, and the node nested in first comes before second.
  EXPECT_EQ(tracks, expected);
}

TEST_F(PlaylistTracks, AMemberOutsideTheMusicRootStopsTheWalkNamingBoth) {
  ExportedCollectionNode root;
  // The first member is valid, so the walk is already under way when the second stops it.
  root.assets = {track("/srv/music/audio/a.mp3"), track("/srv/musicbox/a.mp3")};
  std::vector<ExportedPlaylistTrack> tracks;
  try {
    write_playlist_tracks(db, root, "/srv/music", tracks);
    FAIL() << "no failure";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "„/srv/musicbox/a.mp3“ liegt nicht unter dem ausgewählten Player-Ordner /srv/music");
  }
}

}  // namespace
}  // namespace lumora::collections
