// Audio markers: the checks of a list, its stored form, and the two commands on real catalogue files,
// including catalogue paths the page may not make us open.
#include "audio_edit/markers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "audio_edit/export_numbers.h"
#include "browse/catalog_rows.h"
#include "catalog/database.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::audio_edit {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_asset;

// A fixture that gives each test its own temporary folder and a catalogue set up through the real
// command table. The connection db is a second one to the same database file, so a test can read
// or alter rows behind the commands' back. The folder is declared first because the runtime takes
// its paths from it, and so it is also destroyed last. The song is only a row: no audio file is
// made for its path.
class AudioMarkers : public ::testing::Test {
 protected:
  AudioMarkers()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    EXPECT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    db = open_database(state->db_path).value();
    song = insert_asset(db, {{"path", song_path}});
  }
  lumora::testing::Answer save(Json markers, const std::string& catalog, const std::string& source) {
    return lumora::testing::call(dispatcher, app, "save_audio_markers",
                                 {{"assetId", song},
                                  {"catalogPath", catalog},
                                  {"sourcePath", source},
                                  {"markers", std::move(markers)}});
  }
  lumora::testing::Answer read(std::int64_t id) {
    return lumora::testing::call(dispatcher, app, "audio_marker_state", {{"assetId", id}});
  }
  // Reads the column directly instead of going through the commands, so that a test compares the
  // exact stored text and not what the reader makes of it.
  std::optional<std::string> stored() {
    return db::query_text(db, "SELECT markers_json FROM audio_edit_state WHERE asset_id=?1", song);
  }

  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  db::Connection db;
  const std::string song_path = "/Musik/Lied.mp3";
  std::int64_t song = 0;
};

TEST_F(AudioMarkers, AListIsStoredOnlyWhenEveryMarkerIsValid) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  // The cases sit on both sides of one millisecond: a first marker at 0.001 passes and one at
  // 0.0005 does not, and a step from 0.001 to 0.002 passes while one from 1 to 1.0005 does not.
  // Times must rise, and ids must be unique, not empty and not the reserved "file-start".
  const struct {
    std::vector<AudioMarker> markers;
    bool valid;
  } cases[] = {
      {{}, true},
      {{{"a", 0.001}}, true},
      {{{"a", 0.001}, {"b", 0.002}}, true},
      {{{"a", 0}}, false},
      {{{"a", 0.0005}}, false},
      {{{"a", 1}, {"b", 1.0005}}, false},
      {{{"a", 2}, {"b", 1}}, false},
      {{{"a", 1}, {"a", 2}}, false},
      {{{"", 1}}, false},
      {{{"file-start", 1}}, false},
      {{{"a", inf}}, false},
      {{{"a", nan}}, false},
  };
  const std::vector<AudioMarker> before = {{"vorher", 5}};
  for (const auto& c : cases) {
    // Puts a known marker in the row before each case, so that a refused list can be seen to leave
    // the old text standing and an accepted one to replace it.
    ASSERT_TRUE(store_audio_markers(db, song, before).ok());
    auto stored_now = store_audio_markers(db, song, c.markers);
    EXPECT_EQ(stored_now.ok(), c.valid) << Json(c.markers).dump();
    if (c.valid) {
      EXPECT_EQ(stored(), Json(c.markers).dump());
    } else {
      EXPECT_EQ(stored_now.error_message(), "Ungültige Audio-Marker");
      EXPECT_EQ(stored(), R"([{"id":"vorher","time":5.0}])");
    }
  }
  // An empty list is a valid value that clears the markers: the row then holds an empty array, not
  // the previous list.
  ASSERT_TRUE(store_audio_markers(db, song, {}).ok());
  EXPECT_EQ(stored(), "[]");
}

TEST_F(AudioMarkers, TheReaderTakesBothFormsAndNamesWhatIsWrong) {
  const struct {
    std::string json, error;
    AudioMarker read;
  } cases[] = {
      {R"({"time":1.5,"farbe":"rot","id":"a"})", "", {"a", 1.5}},
      {R"(["b",2])", "", {"b", 2}},
      {R"({"id":"a"})", "missing field `time`", {}},
      {R"({"id":"a","time":"1"})", "", {}},
      {R"(["a"])", "invalid length 1, expected struct AudioMarker with 2 elements", {}},
      {R"(3)", "", {}},
  };
  for (const auto& c : cases) {
    auto parsed = catch_error([&] { return Json::parse(c.json).get<AudioMarker>(); });
    // An empty id in the expected marker stands for a refusal. Where the case also gives no error
    // text, only the failure itself is required, not its wording.
    if (c.read.id.empty()) {
      EXPECT_FALSE(parsed.ok()) << c.json;
      if (!c.error.empty()) {
        EXPECT_EQ(parsed.error_message(), c.error);
      }
    } else {
      ASSERT_TRUE(parsed.ok()) << c.json << ": " << parsed.error_message();
      EXPECT_EQ(*parsed, c.read);
    }
  }
}

TEST_F(AudioMarkers, ReadingAndSavingGoThroughTheCatalogueTheMarkersCameFrom) {
  auto fresh = read(song);
  ASSERT_TRUE(fresh.ok) << fresh.error();
  // An asset without saved markers reads as an empty array, not as an error, and the answer names
  // the catalogue that a later save has to send back.
  EXPECT_EQ(fresh.value, (Json{{"markers", Json::array()}, {"catalog_path", state->db_path}}));
  EXPECT_FALSE(read(song + 100).ok);

  // A save keeps the export counter of the row.
  db::execute(db, "UPDATE audio_edit_state SET export_number=7 WHERE asset_id=?1", song);
  // The update does nothing if the asset has no row yet, and the insert is ignored if it has one,
  // so the counter is 7 in both situations.
  db::execute(db, "INSERT OR IGNORE INTO audio_edit_state(asset_id, export_number) VALUES(?1, 7)", song);
  auto saved = save(Json::parse(R"([{"id":"m1","time":1.25},["m2",3]])"), state->db_path, song_path);
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_EQ(db::query_int(db, "SELECT export_number FROM audio_edit_state WHERE asset_id=?1", song), 7);
  auto back = read(song);
  // Both input forms are stored as objects, and times come back as floating point numbers: the
  // pair with 3 returns as time 3.0.
  EXPECT_EQ(back.value["markers"].dump(), R"([{"id":"m1","time":1.25},{"id":"m2","time":3.0}])");

  // The asset id and catalogue are right here, but the source path differs from the one in the
  // row, which is enough to refuse the save.
  EXPECT_EQ(save(Json::array(), state->db_path, "/Musik/Anderes.mp3").error(),
            "Audio-Marker gehören zu einer anderen Datei");
  // This is valid JSON whose id has the wrong type and whose time is absent, so parsing succeeds
  // and the marker reader fails.
  db::execute(db, "UPDATE audio_edit_state SET markers_json='[{\"id\":1}]' WHERE asset_id=?1", song);
  EXPECT_TRUE(read(song).error().starts_with("Audio-Marker konnten nicht gelesen werden: "))
      << read(song).error();
}

TEST_F(AudioMarkers, OnlyACatalogueThisProcessHadOpenIsWritten) {
  // A SQLite file of someone else's with an asset of the same id and path.
  const std::string foreign = dir.file("fremd.sqlite3");
  // Opens the file with bare SQLite instead of open_database, so that the foreign file holds just
  // the table created below. SQLite creates the file if it does not exist.
  auto plain = [](const std::string& path) {
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
    return db::Connection(handle);
  };
  {
    db::Connection other = plain(foreign);
    db::execute(other, "CREATE TABLE assets(id INTEGER PRIMARY KEY, path TEXT)");
    db::execute(other, "INSERT INTO assets(id, path) VALUES(?1, ?2)", song, song_path);
  }
  const std::string deleted = dir.file("weg.sqlite3");
  // In order: a folder, a file that was never created, a real database that this process did not
  // open as its catalogue, and an empty path. They share one message.
  const std::string cases[] = {dir.path().string(), deleted, foreign, ""};
  for (const auto& path : cases) {
    EXPECT_EQ(save(Json::array(), path, song_path).error(), "Katalog für Audio-Marker nicht mehr vorhanden")
        << path;
  }
  db::Connection other = plain(foreign);
  // The foreign file has a matching id and path, so only this count shows that the refused save
  // did not create its table there.
  EXPECT_EQ(db::query_int(other, "SELECT COUNT(*) FROM sqlite_master WHERE name='audio_edit_state'"), 0);
  // The catalogue under another spelling of its path is the same file.
  const std::string spelled =
      (fs::path(state->db_path).parent_path() / "." / fs::path(state->db_path).filename()).string();
  EXPECT_TRUE(save(Json::array(), spelled, song_path).ok);
}

}  // namespace
}  // namespace lumora::audio_edit
