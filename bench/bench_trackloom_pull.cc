// Pulling the music player's playlists into a large catalogue: 200 playlists of 500 tracks (100,000
// urls, 1,000 of them found only by letter case) from a sync peer over HTTPS on loopback, into a
// catalogue of 500,000 items, through the command's own code. Against: the same collections and
// members written as one hand-made SQL batch on a raw connection, the ids already known; both timed
// until their connection is closed (which writes the log into the catalogue file). Printed:
// both times and the ratio command/plain (goal ≤ 2). `--assets N`, `--rounds N` (default 3, best of).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog_generator.h"
#include "collections/trackloom_pull.h"
#include "core/time.h"
#include "testing/fake_https_server.h"
#include "testing/temp_dir.h"

namespace {

using namespace lumora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Request = lumora::testing::FakeHttpServer::Request;
using Response = lumora::testing::FakeHttpServer::Response;

constexpr int kPlaylists = 200;
constexpr int kTracks = 500;
constexpr int kCaseOnly = 1000;
const std::string kMusicRoot = "/srv/music";

double elapsed_ms(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void copy_catalog(const std::string& from, const std::string& to) {
  lumora::bench::remove_catalog_files(to);
  fs::copy_file(from, to);
}

}  // namespace

int main(int argc, char** argv) {
  int assets = 500000, rounds = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--assets")) assets = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  const int urls = kPlaylists * kTracks;
  if (assets < urls) assets = urls;
  lumora::testing::TempDir dir;
  std::string generated = lumora::bench::generated_catalog_path(assets);
  lumora::bench::ensure_generated_catalog(generated, assets);

  // Every fifth item becomes a track below the music root; the catalogue file is the template of
  // every round.
  std::string base = dir.file("base.sqlite3");
  copy_catalog(generated, base);
  std::vector<std::int64_t> track_ids;
  {
    auto db = open_database(base).value();
    db.exec("BEGIN");
    db::Statement ids(db, "SELECT id FROM assets ORDER BY id");
    std::vector<std::int64_t> all;
    while (ids.step()) all.push_back(ids.int64(0));
    db::Statement move(db, "UPDATE assets SET path=?2 WHERE id=?1");
    for (std::size_t k = 0; k < all.size() && track_ids.size() < static_cast<std::size_t>(urls);
         k += all.size() / urls) {
      std::int64_t id = all[k];
      move.reset();
      move.bind(1, id).bind(2, kMusicRoot + "/audio/Künstler " + std::to_string(id % 97) + "/" +
                                   std::to_string(id) + " Titel.mp3");
      move.run();
      track_ids.push_back(id);
    }
    db.exec("COMMIT");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }

  // The state: playlist p holds tracks p*500 … p*500+499 in that order; every 100th url differs from
  // the catalogue's path in the case of its letters only.
  nlohmann::json data = {{"playlistOrder", nlohmann::json::array()},
                         {"tagOrder", nlohmann::json::object()},
                         {"trackTags", nlohmann::json::object()}};
  int folded = 0;
  for (int p = 0; p < kPlaylists; ++p) {
    std::string name = "Playlist " + std::to_string(p);
    data["playlistOrder"].push_back(name);
    auto& order = data["tagOrder"][name] = nlohmann::json::array();
    for (int t = 0; t < kTracks; ++t) {
      std::int64_t id = track_ids[static_cast<std::size_t>(p * kTracks + t)];
      std::string file =
          std::to_string(id) + (folded < kCaseOnly && t % 100 == 0 ? " TITEL.MP3" : " Titel.mp3");
      if (file.ends_with("MP3")) ++folded;
      std::string url = "audio/K%C3%BCnstler%20" + std::to_string(id % 97) + "/" + file;
      for (std::size_t at; (at = url.find(' ')) != std::string::npos;) url.replace(at, 1, "%20");
      order.push_back(url);
      data["trackTags"][url] = nlohmann::json::array({name});
    }
  }
  std::string reply = nlohmann::json{{"ok", true}, {"state", {{"revision", 1}, {"data", data}}}}.dump();

  auto certificate = lumora::testing::TestCertificate::make(dir.path(), "peer");
  lumora::testing::FakeHttpsServer peer(certificate, [&](const Request&) { return Response(200, reply); });
  fs::create_directories(dir.path() / "data");
  std::ofstream(dir.path() / "data" / "trackloom-settings.json") << nlohmann::json{
      {"music_root", kMusicRoot},
      {"origin", peer.origin()},
      {"ca_file", certificate.cert_file}}.dump();
  std::ofstream(dir.path() / "data" / "trackloom-sync.json") << R"({"token":"bench"})";
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);

  double best_command = 1e300, best_plain = 1e300, best_per_playlist = 1e300;
  std::string work = dir.file("work.sqlite3");
  double parse_ms = 1e300;
  for (int round = 0; round < rounds; ++round) {
    // What reading the reply alone takes, for the share of the command's time it has.
    auto parse_start = Clock::now();
    if (!collections::read_trackloom_reply(reply, "")) return 1;
    parse_ms = std::min(parse_ms, elapsed_ms(parse_start));

    copy_catalog(base, work);
    CatalogState state;
    state.db_path = work;
    state.trackloom_sync_path = (dir.path() / "data" / "trackloom-sync.json").string();
    auto start = Clock::now();
    auto result = collections::trackloom_pull_playlists(state);
    double ms = elapsed_ms(start);
    if (!result || result->matched_tracks != urls) {
      std::fprintf(stderr, "pull failed: %s\n",
                   result ? "not every track found" : result.error_message().c_str());
      return 1;
    }
    best_command = std::min(best_command, ms);

    // The plain way: the ids known beforehand, one prepared insert per table; once as one batch, and
    // once committed per playlist as the pull must (each playlist's replacement is atomic on its own).
    for (bool per_playlist : {false, true}) {
      copy_catalog(base, work);
      // Timed up to the close, as the command is: closing the last connection writes the log into
      // the catalogue file, a second or so of either's work.
      std::optional<db::Connection> opened = open_database(work).value();
      auto& db = *opened;
      start = Clock::now();
      db.exec("BEGIN");
      db::execute(
          db, "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, 'TrackLoom', 1000, ?1)",
          now_timestamp());
      std::int64_t root = db.last_insert_rowid();
      db::Statement node(db,
                         "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, ?3, ?4)");
      db::Statement member(
          db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, ?3, ?4)");
      for (int p = 0; p < kPlaylists; ++p) {
        node.reset();
        node.bind(1, root).bind(2, "Playlist " + std::to_string(p)).bind(3, p).bind(4, now_timestamp());
        node.run();
        std::int64_t child = db.last_insert_rowid();
        for (int t = 0; t < kTracks; ++t) {
          member.reset();
          member.bind(1, child)
              .bind(2, track_ids[static_cast<std::size_t>(p * kTracks + t)])
              .bind(3, now_timestamp())
              .bind(4, t);
          member.run();
        }
        if (per_playlist) {
          db.exec("COMMIT");
          db.exec("BEGIN");
        }
      }
      db.exec("COMMIT");
      opened.reset();
      double& best = per_playlist ? best_per_playlist : best_plain;
      best = std::min(best, elapsed_ms(start));
    }
  }
  lumora::bench::remove_catalog_files(work);
  lumora::bench::remove_catalog_files(base);
  std::printf("trackloom pull: %d playlists × %d tracks (%d by letter case) into %d items\n", kPlaylists,
              kTracks, folded, assets);
  std::printf("  command (HTTPS peer, JSON, lookups, members)  %9.1f ms\n", best_command);
  std::printf("    of which reading the reply's JSON            %9.1f ms\n", parse_ms);
  std::printf("  plain SQL batch (ids known)                    %9.1f ms\n", best_plain);
  std::printf("  plain, committed per playlist                  %9.1f ms\n", best_per_playlist);
  std::printf("  ratio command/plain                            %9.2f  (goal ≤ 2)\n",
              best_command / best_plain);
  return 0;
}
