// Removing assets from the catalogue and putting them back, and the trash, through the dispatcher:
// rows, memberships and files on disk with HOME and the data folder in a temporary folder, mount
// tables made up for the drives a test needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "browse/catalog_rows.h"
#include "catalog/asset_removal.h"
#include "catalog/catalog_state.h"
#include "editing/catalog_removal.h"
#include "platform/trash.h"
#include "platform/volumes.h"
#include "shell/dispatch_support.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_asset;
using lumora::testing::insert_row;

// A file that cannot be opened reads as an empty text, so comparing with known content also proves
// that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// With the error code a missing folder gives an empty list instead of an exception. An empty
// result therefore means that nothing lies there, whether or not the folder was made.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using lumora::testing::ScopedEnv;

// Builds a home, a data folder and a source folder inside one temporary folder and drives the
// commands through the dispatcher. Expectations read the database through connections of their
// own, so they see what was committed.
class TrashCommands : public ::testing::Test {
 protected:
  // HOME and XDG_DATA_HOME point into the temporary folder before the app is built, which keeps
  // the trash used here apart from the real one.
  TrashCommands()
      : home((dir.path() / "home").string()),
        home_env("HOME", home),
        data_env("XDG_DATA_HOME", home + "/.local/share"),
        app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {}

  void SetUp() override {
    fs::create_directories(home);
    // Must succeed before the state is fetched, since the later steps open the database at that
    // state's path.
    auto init = call("initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    ASSERT_TRUE(state);
    // The space and the umlaut in the folder name are there for the info files of the trash, which
    // write such characters percent-encoded.
    source = (dir.path() / "Fotos Ä").string();
    fs::create_directories(source);
    auto db = connect();
    root_id = insert_row(db, "roots", {{"path", source}, {"display_name", "Fotos"}});
  }
  // Both hooks are set through free functions and would outlive the test, while the lambdas put
  // there refer to its local variables. They are taken out even when a test ends early.
  void TearDown() override {
    platform::set_trash_move_hook(nullptr);
    editing::set_removal_snapshots_read_hook(nullptr);
  }

  lumora::testing::Answer call(const std::string& command, Json args = Json::object()) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }
  // A new connection each time; callers that need last_insert_rowid or several statements in a row
  // keep theirs.
  db::Connection connect() const { return std::move(open_database(state->db_path)).value(); }
  // Gives -1 when the query yields no number, so a missing row cannot be mistaken for a count of
  // 0.
  std::int64_t count(const std::string& sql) const {
    auto db = connect();
    return db::query_int(db, sql).value_or(-1);
  }
  std::optional<std::string> text(const std::string& sql) const {
    auto db = connect();
    return db::query_text(db, sql);
  }

  // A file below the source folder and its asset row.
  std::int64_t asset(const std::string& relative, Json extra = Json::object(),
                     const std::string& content = "x") {
    // Writes the file first and the row second. The stream is a temporary that closes at the end
    // of its statement, so the content is on disk when the row appears.
    fs::path p = fs::path(source) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return asset_at(p.string(), std::move(extra));
  }
  // Adds a row without making a file, which is how tests get assets whose file is gone or lies
  // outside the source folder. The path and the root replace any given in extra.
  std::int64_t asset_at(const std::string& path, Json extra = Json::object()) {
    auto db = connect();
    extra["path"] = path;
    extra["root_id"] = root_id;
    return insert_asset(db, extra);
  }
  std::int64_t collection(const std::string& name) {
    auto db = connect();
    return insert_row(db, "nodes", {{"name", name}, {"created_at", 1}});
  }
  void link(std::int64_t node, std::int64_t asset_id, std::int64_t added_at, std::int64_t position) {
    auto db = connect();
    insert_row(db, "node_assets",
               {{"node_id", node}, {"asset_id", asset_id}, {"added_at", added_at}, {"position", position}});
  }
  // Empty when there is no such row, which the tests use as the sign that an asset left the
  // catalogue.
  std::string path_of(std::int64_t id) const {
    return text("SELECT path FROM assets WHERE id=" + std::to_string(id)).value_or("");
  }
  // Follows from XDG_DATA_HOME as set in the constructor. The folder does not exist until a test
  // or the program makes it.
  std::string trash() const { return home + "/.local/share/Trash"; }
  lumora::testing::Answer trash_ids(const Json& ids) { return call("trash_assets", {{"assetIds", ids}}); }
  lumora::testing::Answer restore_ids(const Json& ids) {
    return call("restore_trashed_assets", {{"assetIds", ids}});
  }

  // The order matters: the folder and the variables are in place before the app is built, and they
  // go away after it.
  lumora::testing::TempDir dir;
  std::string home;
  ScopedEnv home_env, data_env;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  std::string source;
  std::int64_t root_id = 0;
};

// ---- removal from the catalogue and its undo -------------------------------------------------------

TEST_F(TrashCommands, RemovedAssetsComeBackWithTheirIdsMembershipsAndData) {
  // Carries a value in many columns, because the restore brings back some of them and not others;
  // both groups are checked below.
  std::int64_t a = asset("a.jpg", {{"asset_uuid", "aaaa-1"},
                                   {"rating", 4},
                                   {"keywords", "Urlaub, Meer"},
                                   {"lens", "35 mm"},
                                   {"gps_latitude", 48.5},
                                   {"gps_longitude", 11.25},
                                   {"manual_captured_date", "2020-01-02"},
                                   {"thumbnail_version", 2},
                                   {"crop_zoom", 1.5},
                                   {"video_codec", "h264"}});
  std::int64_t b = asset("b.jpg", {{"asset_uuid", "bbbb-2"}, {"rating", 2}, {"keywords", "Meer"}});
  // Has no identity, so the removal has to supply one for its snapshot.
  std::int64_t c = asset("c.jpg", {{"asset_uuid", nullptr}});
  std::int64_t other = asset("d.jpg", {{"asset_uuid", "dddd-4"}});
  std::int64_t reise = collection("Reise"), familie = collection("Familie");
  // Linked to the second collection first. The snapshot lists the links by collection id all the
  // same, with "Reise" ahead of "Familie".
  link(familie, a, 111, 3);
  link(reise, a, 222, 0);
  link(reise, b, 333, 1);
  link(reise, other, 444, 2);
  {
    auto db = connect();
    db::execute(db, "INSERT INTO audio_loudness VALUES(?1, -14.0, -1.0, 0.0, 1, 1, 1, 1)", a);
  }
  auto cache_db = connect();
  auto dirs = catalog_cache_dirs(*state, cache_db).value();
  // Cached pictures are named after the asset's uuid: the thumbnail exactly, the preview with a
  // further number behind it. The removal has to find both.
  std::ofstream(dirs.thumbnails + "/aaaa-1.jpg") << "t";
  std::ofstream(dirs.previews + "/aaaa-1-1700000000.jpg") << "p";

  // Five ids give three snapshots: the second a is dropped, 999 has no row and is passed over, and
  // the order of the first mentions stays.
  auto removed = call("remove_assets_from_catalog", {{"assetIds", {a, b, a, 999, c}}});
  ASSERT_TRUE(removed.ok) << removed.error();
  const Json& snapshots = removed.value;
  ASSERT_EQ(snapshots.size(), 3u);
  EXPECT_EQ(snapshots[0]["id"], a);
  EXPECT_EQ(snapshots[1]["id"], b);
  EXPECT_EQ(snapshots[2]["id"], c);
  // The order of the keys is part of the format, because a snapshot may also be sent as a bare
  // array in which the position alone says what a value is.
  std::vector<std::string> keys;
  for (auto it = snapshots[0].begin(); it != snapshots[0].end(); ++it) keys.push_back(it.key());
  ASSERT_EQ(keys.size(), 34u);
  EXPECT_EQ(keys.front(), "id");
  EXPECT_EQ(keys[27], "ai_model");
  EXPECT_EQ(keys.back(), "collection_links");
  EXPECT_EQ(snapshots[0]["collection_links"],
            Json::parse(R"([{"node_id":)" + std::to_string(reise) + R"(,"asset_id":)" + std::to_string(a) +
                        R"(,"added_at":222,"position":0},{"node_id":)" + std::to_string(familie) +
                        R"(,"asset_id":)" + std::to_string(a) + R"(,"added_at":111,"position":3}])"));
  // A missing identity is made up once and kept by the restore.
  std::string made_up = snapshots[2]["asset_uuid"].get<std::string>();
  // The length of a UUID written with its hyphens.
  EXPECT_EQ(made_up.size(), 36u);
  // d.jpg was not selected, so its row and its one link are what remains.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM audio_loudness"), 0);
  EXPECT_FALSE(fs::exists(dirs.thumbnails + "/aaaa-1.jpg"));
  EXPECT_FALSE(fs::exists(dirs.previews + "/aaaa-1-1700000000.jpg"));
  EXPECT_TRUE(fs::exists(source + "/a.jpg"));  // files are never touched

  // The answer of the removal goes back unchanged as the argument; the undo needs nothing else.
  auto restored = call("restore_assets_to_catalog", {{"snapshots", snapshots}});
  ASSERT_TRUE(restored.ok) << restored.error();
  EXPECT_EQ(restored.value, nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 4);
  EXPECT_EQ(count("SELECT rating FROM assets WHERE id=" + std::to_string(a)), 4);
  EXPECT_EQ(count("SELECT rating FROM assets WHERE id=" + std::to_string(b)), 2);
  EXPECT_EQ(text("SELECT keywords FROM assets WHERE id=" + std::to_string(a)), "Urlaub, Meer");
  EXPECT_EQ(text("SELECT lens FROM assets WHERE id=" + std::to_string(a)), "35 mm");
  EXPECT_EQ(text("SELECT gps_longitude FROM assets WHERE id=" + std::to_string(a)), "11.25");
  // The restored row has the same identity that the removal answered, not a second new one.
  EXPECT_EQ(text("SELECT asset_uuid FROM assets WHERE id=" + std::to_string(c)), made_up);
  // The date typed by hand, the crop and the codec do not come back, and the thumbnail version
  // starts again at 0, although a.jpg had all of these when it was removed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=" + std::to_string(a) +
                  " AND manual_captured_date IS NULL AND thumbnail_version=0 AND crop_zoom IS NULL AND "
                  "video_codec IS NULL"),
            1);
  auto db = connect();
  db::Statement s(db,
                  "SELECT node_id, asset_id, added_at, position FROM node_assets ORDER BY node_id, asset_id");
  std::vector<std::array<std::int64_t, 4>> links;
  while (s.step()) links.push_back({s.int64(0), s.int64(1), s.int64(2), s.int64(3)});
  // Time added and position return exactly as they were, and the link of d.jpg, which stayed all
  // along, is still there once.
  EXPECT_EQ(links,
            (std::vector<std::array<std::int64_t, 4>>{
                {reise, a, 222, 0}, {reise, b, 333, 1}, {reise, other, 444, 2}, {familie, a, 111, 3}}));
}

// Tables other parts of the program (or a later version) hang on the items: what the removal takes
// with an item must be what the keys say, whichever way it deletes them.
TEST_F(TrashCommands, ARemovalTakesWhatTheKeysSayFromEveryTableThatHangsOnTheItems) {
  // Each case adds its own tables, removes one of two items and compares what is left. "left"
  // reads rows/rows still pointing at something: "2/1" means that both rows stayed and one lost
  // its reference.
  struct Case {
    const char* name;
    const char* tables;
    bool removed;      // else refused, and nothing changed
    const char* left;  // rows left in the table hanging on the items, and those still on an item
  };
  // With one row per item, a cascade leaves 1/1 and a refusal 2/2. Emptying the column leaves 2/1,
  // because count(column) passes over NULL while count(*) does not.
  const Case cases[] = {
      {"a cascading key without an index",
       "CREATE TABLE marks(asset_id INTEGER REFERENCES assets(id) ON DELETE CASCADE, note TEXT)", true,
       "1/1"},
      {"a key that goes on to another table",
       "CREATE TABLE marks(id INTEGER PRIMARY KEY, asset_id INTEGER REFERENCES assets ON DELETE CASCADE);"
       "CREATE TABLE mark_notes(mark_id INTEGER REFERENCES marks(id) ON DELETE CASCADE, note TEXT)",
       true, "1/1"},
      {"a key that refuses", "CREATE TABLE marks(asset_id INTEGER REFERENCES assets(id) ON DELETE RESTRICT)",
       false, "2/2"},
      {"a key that empties its column",
       "CREATE TABLE marks(asset_id INTEGER REFERENCES assets(id) ON DELETE SET NULL)", true, "2/1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::int64_t gone = asset("weg.jpg"), kept = asset("bleibt.jpg");
    std::int64_t node = collection("Reise");
    link(node, gone, 1, 0);
    link(node, kept, 1, 1);
    // Where a second table hangs on the first, the rows are counted there, since only that shows
    // whether the deletion went on through both keys.
    bool notes = std::string(c.tables).find("mark_notes") != std::string::npos;
    {
      auto db = connect();
      db.exec(c.tables);
      for (std::int64_t id : {gone, kept}) {
        db::execute(db, "INSERT INTO marks(asset_id) VALUES(?1)", id);
        // Takes the id of the mark inserted just before on this connection; another insert in
        // between would attach the note to the wrong row.
        if (notes) db::execute(db, "INSERT INTO mark_notes(mark_id) VALUES(?1)", db.last_insert_rowid());
      }
    }
    auto removed = call("remove_assets_from_catalog", {{"assetIds", {gone}}});
    // For the refusing key the command has to fail as a whole, and the counts that follow must
    // still show both items and both links.
    EXPECT_EQ(removed.ok, c.removed) << removed.error();
    EXPECT_EQ(count("SELECT count(*) FROM assets"), c.removed ? 1 : 2);
    EXPECT_EQ(count("SELECT count(*) FROM node_assets"), c.removed ? 1 : 2);
    EXPECT_EQ(text(notes ? "SELECT count(*) || '/' || count(mark_id) FROM mark_notes"
                         : "SELECT count(*) || '/' || count(asset_id) FROM marks"),
              c.left);
    // The full-text index follows as well: the word from "weg.jpg" is found only while its row
    // exists.
    EXPECT_EQ(count("SELECT count(*) FROM asset_search WHERE asset_search MATCH 'weg'"), c.removed ? 0 : 1);
    auto db = connect();
    // The cases share one catalogue. The notes go before the marks they refer to, and the items
    // and collections are emptied so that the next case counts from zero.
    db.exec("DROP TABLE IF EXISTS mark_notes; DROP TABLE marks; DELETE FROM assets; DELETE FROM nodes");
  }
}

// Another writer commits after the snapshots were read and before the removal takes the lock: the
// answer holds what was removed, the change included, so that the undo brings that back.
TEST_F(TrashCommands, AChangeCommittedWhileTheSnapshotsWereReadIsInTheAnswer) {
  std::int64_t a = asset("a.jpg", {{"rating", 1}}), b = asset("b.jpg");
  std::int64_t reise = collection("Reise"), familie = collection("Familie");
  link(reise, a, 1, 0);
  int calls = 0;
  editing::set_removal_snapshots_read_hook([&] {
    // Acts on the first call only, so a hook that ran again could not add the same link twice; the
    // counter still records the extra call.
    if (calls++) return;
    // A connection of its own commits the change as another program would, in the middle of the
    // running command.
    auto db = connect();
    db::execute(db, "UPDATE assets SET rating=5 WHERE id=?1", a);
    db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 2, 7)",
                familie, a);
  });
  auto removed = call("remove_assets_from_catalog", {{"assetIds", {a}}});
  ASSERT_TRUE(removed.ok) << removed.error();
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(removed.value.size(), 1u);
  // The rating is 5 and not the 1 that was read at first, and there are two links and not one: the
  // snapshot matches the rows as they were deleted.
  EXPECT_EQ(removed.value[0]["rating"], 5);
  EXPECT_EQ(removed.value[0]["collection_links"].size(), 2u);
  EXPECT_EQ(count("SELECT group_concat(id) FROM assets"), b);
  // The link added in between went as well, so it does not stay behind without its asset.
  EXPECT_EQ(count("SELECT count(*) FROM node_assets"), 0);
}

// A dependent row that refuses to go, after the items' own rows went: nothing of the removal stays.
TEST_F(TrashCommands, ARemovalThatFailsOnADependentRowLeavesEverything) {
  std::int64_t a = asset("a.jpg", {{"asset_uuid", "aaaa-1"}}), b = asset("b.jpg", {{"asset_uuid", "bbbb-2"}});
  std::int64_t node = collection("Reise");
  link(node, a, 1, 0);
  link(node, b, 1, 1);
  auto cache_db = connect();
  auto dirs = catalog_cache_dirs(*state, cache_db).value();
  std::ofstream(dirs.thumbnails + "/aaaa-1.jpg") << "t";
  db::execute(cache_db, "INSERT INTO audio_loudness VALUES(?1, -14.0, -1.0, 0.0, 1, 1, 1, 1)", a);
  // Refuses the deletion of b's link only, so the work on a may already be done when the error
  // comes. The id is written into the text because a trigger cannot hold bound parameters.
  db::execute(cache_db, "CREATE TRIGGER keep_link BEFORE DELETE ON node_assets WHEN old.asset_id=" +
                            std::to_string(b) + " BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  // The trigger's own text comes through as the error of the command.
  EXPECT_EQ(call("remove_assets_from_catalog", {{"assetIds", {a, b}}}).error(), "gesperrt");
  // Rows, links, loudness and search entries are complete again, those of a included, although
  // nothing refused for a.
  EXPECT_EQ(count("SELECT count(*) FROM assets"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM node_assets"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM audio_loudness"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM asset_search WHERE asset_search MATCH 'a OR b'"), 2);
  // The cached thumbnail is still there as well: a file could not be rolled back with the rows, so
  // it must not go before they have.
  EXPECT_TRUE(fs::exists(dirs.thumbnails + "/aaaa-1.jpg"));
  // The checks of the keys are as before on the next removal's connection.
  db::execute(cache_db, "DROP TRIGGER keep_link");
  // The same call without the trigger now takes everything, the dependent rows too.
  EXPECT_TRUE(call("remove_assets_from_catalog", {{"assetIds", {a, b}}}).ok);
  EXPECT_EQ(count("SELECT count(*) FROM assets"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM node_assets"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM audio_loudness"), 0);
}

// Each case puts one obstacle in the way of the same two snapshots, expects nothing to be
// restored, and clears the obstacle again. At the end the snapshots go in without trouble.
TEST_F(TrashCommands, ARestoreIsAllOrNothingAndNeverReplacesAnotherAsset) {
  std::int64_t a = asset("a.jpg", {{"asset_uuid", "aaaa-1"}});
  std::int64_t b = asset("b.jpg", {{"asset_uuid", "bbbb-2"}});
  std::int64_t node = collection("Reise");
  link(node, b, 1, 0);
  auto removed = call("remove_assets_from_catalog", {{"assetIds", {a, b}}});
  ASSERT_TRUE(removed.ok) << removed.error();
  // A copy held constant, so every case sends exactly the same data.
  const Json snapshots = removed.value;

  // "change" sets up the obstacle and "undo" removes it, each over its own connection, so both are
  // committed before the command or the next case looks.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<void()> undo;
    std::string message;  // empty: a database error text
  };
  // Filled in by one lambda and read by another; both hold it by reference, so it has to live as
  // long as the cases.
  std::int64_t newcomer = 0;
  // The first obstacle concerns b, the second snapshot, so a could have gone in before it was met;
  // the row count shows that a did not stay. The two cases with an empty message end in foreign
  // key errors, for the collection and for the source folder.
  const Case cases[] = {
      {"another asset took the path",
       [&] {
         newcomer = asset_at(source + "/b.jpg", {{"id", 100}, {"asset_uuid", "neu"}});
       },
       [&] {
         auto db = connect();
         db::execute(db, "DELETE FROM assets WHERE id=?1", newcomer);
       },
       "Rückgängig nicht möglich: " + source + "/b.jpg gehört inzwischen zu einem anderen Katalogeintrag."},
      {"another asset took the id",
       [&] {
         auto db = connect();
         insert_asset(db, {{"id", a}, {"path", source + "/x.jpg"}, {"asset_uuid", "x"}});
       },
       [&] {
         auto db = connect();
         db::execute(db, "DELETE FROM assets WHERE id=?1", a);
       },
       "Rückgängig nicht möglich: " + source + "/a.jpg gehört inzwischen zu einem anderen Katalogeintrag."},
      {"the collection is gone",
       [&] {
         auto db = connect();
         db::execute(db, "DELETE FROM nodes");
       },
       [&] {
         auto db = connect();
         insert_row(db, "nodes", {{"id", node}, {"name", "Reise"}, {"created_at", 1}});
       },
       ""},
      {"the source folder is gone",
       [&] {
         auto db = connect();
         db::execute(db, "DELETE FROM roots");
       },
       [&] {
         auto db = connect();
         insert_row(db, "roots", {{"id", root_id}, {"path", source}, {"display_name", "F"}});
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    // Counted after the change, because two of the cases add a row themselves.
    std::int64_t before = count("SELECT COUNT(*) FROM assets");
    auto answer = call("restore_assets_to_catalog", {{"snapshots", snapshots}});
    ASSERT_FALSE(answer.ok);
    if (!c.message.empty()) {
      EXPECT_EQ(answer.error(), c.message);
    } else {
      // The wording comes from the database, so only the part that names the kind of error is
      // compared.
      EXPECT_NE(answer.error().find("FOREIGN KEY"), std::string::npos) << answer.error();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets"), 0);
    // The collection and the source folder are recreated under their old ids, since the snapshots
    // refer to them by id.
    c.undo();
  }
  // With everything back in place the same snapshots restore; twice is harmless.
  for (int round = 0; round < 2; ++round) {
    // In the second round the rows with these ids already hold these paths. That is no conflict,
    // and it adds neither rows nor links.
    auto answer = call("restore_assets_to_catalog", {{"snapshots", snapshots}});
    ASSERT_TRUE(answer.ok) << answer.error();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets"), 1);
}

TEST_F(TrashCommands, RestoreRefusesFilesEmptiedFromTheTrashAndNamesDotFiles) {
  std::int64_t a = asset("a.jpg"), b = asset("b.jpg"), c = asset("c.jpg");
  auto removed = call("remove_assets_from_catalog", {{"assetIds", {a, b, c}}});
  ASSERT_TRUE(removed.ok) << removed.error();
  Json snapshots = removed.value;

  // Snapshots of files that lay in the trash, which is empty now.
  Json emptied = snapshots;
  // Points the snapshot at a trash path where no file lies. The removal itself left the files in
  // the source folder, so the other two snapshots still match a file.
  emptied[0]["path"] = trash() + "/files/a.jpg";
  auto one = call("restore_assets_to_catalog", {{"snapshots", emptied}});
  EXPECT_EQ(one.error(), "Rückgängig nicht möglich: Die Datei wurde aus dem Papierkorb geleert.");
  // With a second such path the message switches from the single form to the number, 2.
  emptied[2]["path"] = trash() + "/files/c.jpg";
  auto two = call("restore_assets_to_catalog", {{"snapshots", emptied}});
  EXPECT_EQ(two.error(), "Rückgängig nicht möglich: 2 Dateien wurden aus dem Papierkorb geleert.");
  // b.jpg could have been restored both times, yet nothing came back: one emptied file holds up
  // the whole list.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);
  // A trash path whose file is still there restores like any other.
  fs::create_directories(trash() + "/files");
  std::ofstream(trash() + "/files/a.jpg") << "x";
  // c gets its true path back, though only the first snapshot is sent next.
  emptied[2]["path"] = source + "/c.jpg";
  ASSERT_TRUE(call("restore_assets_to_catalog", {{"snapshots", Json::array({emptied[0]})}}).ok);
  EXPECT_EQ(path_of(a), trash() + "/files/a.jpg");

  // A dot-named file is left out, and said so; the others come back.
  Json rest = {snapshots[1], snapshots[2]};
  // Only the file name in the snapshot changes, not its path; the name is what the rule about the
  // dot looks at.
  rest[0]["filename"] = ".b.jpg";
  auto dotted = call("restore_assets_to_catalog", {{"snapshots", rest}});
  // An error and yet a partial success, unlike the refusals above: c is in the catalogue when this
  // text comes back.
  EXPECT_EQ(dotted.error(),
            "Nicht wiederhergestellt, da der Dateiname mit einem Punkt beginnt: .b.jpg. Die übrigen Einträge "
            "wurden wiederhergestellt.");
  // The two are a, restored from its trash path, and c.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 2);
  EXPECT_EQ(path_of(b), "");
  EXPECT_TRUE(call("restore_assets_to_catalog", {{"snapshots", Json::array()}}).ok);
}

// A snapshot is accepted as an object with names or as an array in key order. What is wrong with
// it is reported with the field or the type, under the prefix the dispatcher puts in front.
TEST_F(TrashCommands, SnapshotsAreReadInEitherFormAndCheckedKeyByKey) {
  std::int64_t a = asset("a.jpg", {{"lens", "50 mm"}});
  auto removed = call("remove_assets_from_catalog", {{"assetIds", {a}}});
  ASSERT_TRUE(removed.ok) << removed.error();
  const Json snapshot = removed.value[0];
  const std::string prefix = "invalid args `snapshots` for command `restore_assets_to_catalog`: ";
  struct Case {
    const char* what;
    Json value;
    std::string error;  // empty: accepted
  };
  // Each variant differs from the valid snapshot in one place, so each error can have one cause
  // only.
  Json without_lens = snapshot, without_links = snapshot, wrong = snapshot, as_array = Json::array();
  without_lens.erase("lens");
  without_links.erase("collection_links");
  wrong["rating"] = "5";
  // Walks the keys in their stored order, which is the order the array form is read in.
  for (auto it = snapshot.begin(); it != snapshot.end(); ++it) as_array.push_back(*it);
  Json short_array = as_array;
  // Drops the last value, the collection links, which leaves 33 of 34.
  short_array.erase(short_array.size() - 1);
  Json not_null = snapshot;
  not_null["path"] = nullptr;
  Json too_large = snapshot;
  // The largest 64-bit signed integer is about 9.22e18, so 1e19 does not fit although it is a
  // whole number.
  too_large["file_size"] = 1e19;
  const Case cases[] = {
      {"a null-capable key left out", without_lens, ""},
      {"the values as an array", as_array, ""},
      {"no collection_links", without_links, "missing field `collection_links`"},
      {"a text for a number", wrong, "invalid type: string \"5\", expected i64"},
      {"null for a required text", not_null, "invalid type: null, expected a string"},
      {"a whole number beyond the integers", too_large, "invalid type: floating point `1e+19`, expected i64"},
      {"an array one short", short_array,
       "invalid length 33, expected struct AssetCatalogSnapshot with 34 elements"},
      {"no record", Json(5), "invalid type: integer `5`, expected struct AssetCatalogSnapshot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto answer = call("restore_assets_to_catalog", {{"snapshots", Json::array({c.value})}});
    if (c.error.empty()) {
      ASSERT_TRUE(answer.ok) << answer.error();
      // The object without "lens" is accepted and stores no lens, while the array still carries
      // "50 mm".
      EXPECT_EQ(text("SELECT lens FROM assets WHERE id=" + std::to_string(a)),
                c.value.is_array() ? std::optional<std::string>("50 mm") : std::nullopt);
      auto db = connect();
      // Empties the table again, so the next accepted snapshot proves that it was inserted and not
      // just already there.
      db::execute(db, "DELETE FROM assets");
    } else {
      EXPECT_EQ(answer.error(), prefix + c.error);
    }
  }
}

// ---- the trash ---------------------------------------------------------------------------------------

TEST_F(TrashCommands, TrashingKeepsTheRowAndNumbersTheNameAndRestoringPutsItBack) {
  std::int64_t node = collection("Reise");
  std::int64_t id = asset("IMG_0001.JPG", {{"rating", 5}, {"keywords", "Meer"}}, "bild");
  link(node, id, 1, 0);
  // Two older files hold the plain name and the name with 1, so the new one has to become
  // "IMG_0001 2.JPG", with the number ahead of the extension.
  fs::create_directories(trash() + "/files");
  std::ofstream(trash() + "/files/IMG_0001.JPG") << "älter";
  std::ofstream(trash() + "/files/IMG_0001 1.JPG") << "alt";

  // An empty selection is a success that counts 0.
  EXPECT_EQ(trash_ids(Json::array()).value, 0);
  // The same id twice counts once. A second pass would meet a file that is already in the trash
  // and fail.
  auto answer = trash_ids({id, id});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, 1);
  const std::string original = source + "/IMG_0001.JPG", place = trash() + "/files/IMG_0001 2.JPG";
  EXPECT_FALSE(fs::exists(original));
  EXPECT_EQ(slurp(place), "bild");
  EXPECT_EQ(slurp(trash() + "/files/IMG_0001.JPG"), "älter");
  // The row follows the file into the trash and remembers where it came from. Rating and
  // membership stay, unlike a removal from the catalogue, which deletes the row.
  EXPECT_EQ(path_of(id), place);
  EXPECT_EQ(text("SELECT trash_original_path FROM assets WHERE id=" + std::to_string(id)), original);
  EXPECT_EQ(count("SELECT rating FROM assets WHERE id=" + std::to_string(id)), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets"), 1);
  // The info file takes the numbered name from the trash, not the original one, because the name
  // is what ties the two together.
  std::string info = slurp(trash() + "/info/IMG_0001 2.JPG.trashinfo");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(info, m,
                       std::regex("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:"
                                  "\\d\\d:\\d\\d)\n")))
      << info;
  // The space becomes %20 and "Ä", two bytes in UTF-8, becomes %C3%84; the slashes stay as they
  // are.
  EXPECT_EQ(m[1].str(), dir.path().string() + "/Fotos%20%C3%84/IMG_0001.JPG");
  EXPECT_EQ(trash_ids({id}).error(), "Die Datei liegt bereits im Papierkorb.");

  auto restored = restore_ids({id});
  ASSERT_TRUE(restored.ok) << restored.error();
  EXPECT_EQ(slurp(original), "bild");
  EXPECT_FALSE(fs::exists(place));
  // The info file goes with the file; left behind, it would describe something the trash no longer
  // holds.
  EXPECT_FALSE(fs::exists(trash() + "/info/IMG_0001 2.JPG.trashinfo"));
  EXPECT_EQ(path_of(id), original);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE trash_original_path IS NULL"), 1);
  // The mark is cleared by the first restore, so a second one is refused. An id without a row gets
  // the same text.
  EXPECT_EQ(restore_ids({id}).error(), "Die Datei liegt nicht im Papierkorb.");
  EXPECT_EQ(restore_ids({9999}).error(), "Die Datei liegt nicht im Papierkorb.");
}

// In each case something changes between the trashing and the restore. The restore must refuse
// with the matching message and leave the row pointing into the trash.
TEST_F(TrashCommands, RestoringRefusesWhatItCannotPutBackSafely) {
  struct Case {
    const char* what;
    std::function<void(const std::string& original, const std::string& place)> change;
    std::function<std::string(const std::string& original)> message;
  };
  const Case cases[] = {
      {"the trash was emptied", [](const auto&, const auto& place) { fs::remove(place); },
       [](const auto&) { return std::string("Die Datei ist nicht mehr im Papierkorb."); }},
      {"another file holds the old name",
       [](const auto& original, const auto&) { std::ofstream(original) << "neu"; },
       [](const auto& original) {
         return "Am ursprünglichen Ort existiert bereits eine Datei: " + original;
       }},
      {"the old folder is gone",
       [](const auto& original, const auto&) { fs::remove_all(fs::path(original).parent_path()); },
       [](const auto& original) {
         return "Der ursprüngliche Ordner fehlt: " + fs::path(original).parent_path().string();
       }},
  };
  // Numbers the folders so that each case has its own; a folder deleted in one cannot affect
  // another.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string relative = "Ordner" + std::to_string(++n) + "/bild.jpg";
    std::int64_t id = asset(relative, {}, "meins");
    ASSERT_TRUE(trash_ids({id}).ok);
    // Read after the trashing, when the row already holds the place in the trash.
    std::string original = source + "/" + relative, place = path_of(id);
    c.change(original, place);
    EXPECT_EQ(restore_ids({id}).error(), c.message(original));
    EXPECT_EQ(path_of(id), place);
    if (n == 2) {
      // The second case is the one with a new file at the old place, and that file must keep its
      // own content.
      EXPECT_EQ(slurp(original), "neu");
    }
  }
  EXPECT_FALSE(fs::exists(source + "/Ordner3"));  // a missing folder is not made
}

TEST_F(TrashCommands, GoneFilesLoseTheirRowsOtherEntriesAreRefused) {
  // A row whose file was never made, in a source folder that can be reached: trashing it means
  // dropping the row.
  std::int64_t gone = asset_at(source + "/weg.jpg", {{"asset_uuid", "weg"}});
  std::int64_t node = collection("Reise");
  link(node, gone, 1, 0);
  // A folder named like a picture, and then a link to it; the ending must not decide what may be
  // moved.
  fs::create_directories(source + "/Ordner.jpg");
  std::int64_t folder = asset_at(source + "/Ordner.jpg");
  fs::create_symlink(source + "/Ordner.jpg", source + "/link.jpg");
  std::int64_t symlink = asset_at(source + "/link.jpg");
  std::int64_t later = asset("später.jpg");

  // Counts as 1 although no file was moved, because the row and its membership are gone.
  EXPECT_EQ(trash_ids({gone}).value, 1);
  EXPECT_EQ(path_of(gone), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets"), 0);
  // The refused entry comes first and a normal file second; that the file stays in place shows
  // that the call stopped at the first failure.
  for (std::int64_t id : {folder, symlink}) {
    EXPECT_EQ(trash_ids({id, later}).error(),
              "Es werden nur ausgewählte Dateien gelöscht; Verzeichnisse bitte im Dateimanager entfernen.");
    EXPECT_EQ(path_of(id), source + (id == folder ? "/Ordner.jpg" : "/link.jpg"));
  }
  EXPECT_EQ(path_of(later), source + "/später.jpg");
  // The first failure ends the call; what came before it stays done.
  auto partly = trash_ids({later, 12345});
  EXPECT_EQ(partly.error(), "Query returned no rows");
  EXPECT_EQ(text("SELECT trash_original_path FROM assets WHERE id=" + std::to_string(later)),
            source + "/später.jpg");
}

TEST_F(TrashCommands, PhotoshopDocumentsLoseTheirThumbnailsOtherFilesKeepThem) {
  auto db = connect();
  auto dirs = catalog_cache_dirs(*state, db).value();
  // The ending is in capitals, so it has to be recognised without regard to letter case.
  std::int64_t psd = asset(
      "Ebenen.PSD",
      {{"asset_uuid", "psd-1"}, {"thumbnail_version", 2}, {"thumb_path", dirs.thumbnails + "/psd-1.jpg"}});
  std::int64_t jpg = asset(
      "foto.jpg",
      {{"asset_uuid", "jpg-1"}, {"thumbnail_version", 2}, {"thumb_path", dirs.thumbnails + "/jpg-1.jpg"}});
  // Both assets get a thumbnail and a preview on disk under their uuid, so the difference
  // afterwards comes from the type of file alone.
  for (const char* name : {"psd-1.jpg", "jpg-1.jpg"}) std::ofstream(dirs.thumbnails + "/" + name) << "t";
  for (const char* name : {"psd-1-17.jpg", "jpg-1-17.jpg"}) std::ofstream(dirs.previews + "/" + name) << "p";
  ASSERT_EQ(trash_ids({psd, jpg}).value, 2);
  // The row forgets its thumbnail together with the cached file; a path kept here would point at
  // nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=" + std::to_string(psd) +
                  " AND thumb_path IS NULL AND thumbnail_version=0"),
            1);
  EXPECT_EQ(count("SELECT thumbnail_version FROM assets WHERE id=" + std::to_string(jpg)), 2);
  EXPECT_EQ(names_in(dirs.thumbnails), (std::vector<std::string>{"jpg-1.jpg"}));
  EXPECT_EQ(names_in(dirs.previews), (std::vector<std::string>{"jpg-1-17.jpg"}));
}

TEST_F(TrashCommands, TheMountTableDecidesWhatHappensOffTheHomeVolume) {
  const std::string media = (dir.path() / "media").string();
  const std::string stick = media + "/anna/Stick", unplugged = media + "/anna/Platte";
  const std::string share = (dir.path() / "nas").string(), fuse = (dir.path() / "fuse").string();
  // Builds a line in the layout of Linux's mountinfo: ids, device, root, mount point and options,
  // then the type after a lone dash. For 2 and "ext4" it begins "2 1 0:2 / " and ends "- ext4 src
  // rw".
  auto line = [](int n, const std::string& point, const std::string& type) {
    return std::to_string(n) + " 1 0:" + std::to_string(n) + " / " + point + " rw,relatime shared:1 - " +
           type + " src rw\n";
  };
  // Lists the root, a local drive, a network share and a type the program does not know. These
  // mounts exist only in the table; on disk they are ordinary folders.
  platform::ScopedMountTable table(line(1, "/", "ext4") + line(2, stick, "ext4") + line(3, share, "cifs") +
                                       line(4, fuse, "fuse.unbekannt"),
                                   {{media, 2}});
  fs::create_directories(unplugged);  // left behind by the drive, no longer a mount point
  std::int64_t off = asset_at(unplugged + "/a.jpg");
  // Has no file even in the leftover folder. On a reachable volume that would cost it the row;
  // here it must not, because the drive may come back.
  std::int64_t gone_off = asset_at(unplugged + "/weg.jpg");
  fs::create_directories(stick + "/Fotos");
  std::ofstream(stick + "/Fotos/b.jpg") << "b";
  std::int64_t on_stick = asset_at(stick + "/Fotos/b.jpg");
  fs::create_directories(share);
  std::ofstream(share + "/c.jpg") << "c";
  std::int64_t on_share = asset_at(share + "/c.jpg");
  fs::create_directories(fuse);
  std::ofstream(fuse + "/d.jpg") << "d";
  std::int64_t on_fuse = asset_at(fuse + "/d.jpg");
  std::ofstream(unplugged + "/a.jpg") << "a";

  // Both are refused with the same text, whether or not a file lies at the path, since a folder
  // left by a drive says nothing about the drive itself.
  for (std::int64_t id : {off, gone_off}) {
    EXPECT_EQ(trash_ids({id}).error(),
              "Volume nicht erreichbar; Katalogeintrag bleibt erhalten: " + path_of(id));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id IN (" + std::to_string(off) + "," +
                  std::to_string(gone_off) + ")"),
            2);
  EXPECT_TRUE(fs::exists(unplugged + "/a.jpg"));

  // A file system the program cannot place is left alone entirely: the file, the row and the path
  // stay as they are.
  EXPECT_EQ(
      trash_ids({on_fuse}).error(),
      "Unbekannte Art von Laufwerk („fuse.unbekannt“): Die Datei wird weder in den Papierkorb gelegt noch "
      "gelöscht: " +
          fuse + "/d.jpg");
  EXPECT_TRUE(fs::exists(fuse + "/d.jpg"));
  EXPECT_EQ(path_of(on_fuse), fuse + "/d.jpg");

  // On the network share the file is deleted and not moved, so the row goes too and nothing is
  // left to restore.
  EXPECT_EQ(trash_ids({on_share}).value, 1);
  EXPECT_FALSE(fs::exists(share + "/c.jpg"));
  EXPECT_EQ(path_of(on_share), "");
  // None of the cases so far made a trash in the home folder.
  EXPECT_FALSE(fs::exists(trash()));

  // A drive of its own has its own trash at its top, which names the file relative to it.
  ASSERT_EQ(trash_ids({on_stick}).value, 1);
  // The name for a user's own trash at the top of a drive ends in the numeric user id, so it is
  // put together at run time.
  const std::string own = stick + "/.Trash-" + std::to_string(::getuid());
  EXPECT_EQ(path_of(on_stick), own + "/files/b.jpg");
  EXPECT_EQ(slurp(own + "/files/b.jpg"), "b");
  // The path is relative to the top of the drive, so it stays right when the drive is mounted
  // somewhere else.
  EXPECT_TRUE(slurp(own + "/info/b.jpg.trashinfo").starts_with("[Trash Info]\nPath=Fotos/b.jpg\n"));
  ASSERT_TRUE(restore_ids({on_stick}).ok);
  EXPECT_EQ(slurp(stick + "/Fotos/b.jpg"), "b");
  // The restore finds the drive's own trash from the row and clears the info file there.
  EXPECT_TRUE(names_in(own + "/info").empty());
}

TEST_F(TrashCommands, ANameTakenBetweenTheCheckAndTheMoveIsNeverOverwritten) {
  std::int64_t id = asset("IMG_0001.JPG", {}, "meins");
  int calls = 0;
  // Runs with the chosen name just before the move. Writing a file there the first time takes the
  // name away at the last moment.
  platform::set_trash_move_hook([&](const std::string& candidate) {
    if (calls++ == 0) std::ofstream(candidate) << "dazwischen";
  });
  ASSERT_EQ(trash_ids({id}).value, 1);
  // The first name failed and the second worked, so the move was tried twice.
  EXPECT_EQ(calls, 2);
  // A move that simply replaced its target would have put "meins" here and lost the other file.
  EXPECT_EQ(slurp(trash() + "/files/IMG_0001.JPG"), "dazwischen");
  EXPECT_EQ(slurp(trash() + "/files/IMG_0001 1.JPG"), "meins");
  EXPECT_EQ(path_of(id), trash() + "/files/IMG_0001 1.JPG");
  // The info file of the name given up went with it.
  EXPECT_EQ(names_in(trash() + "/info"), (std::vector<std::string>{"IMG_0001 1.JPG.trashinfo"}));
}

TEST_F(TrashCommands, AFailedRowChangeMovesTheFileBack) {
  std::int64_t id = asset("a.jpg", {}, "meins");
  {
    auto db = connect();
    // Refuses the update that marks a row as trashed, which makes the database fail after the file
    // was moved.
    db::execute(db,
                "CREATE TRIGGER no_trash BEFORE UPDATE OF trash_original_path ON assets BEGIN SELECT "
                "RAISE(ABORT, 'gesperrt'); END");
  }
  // The answer is the database's error, and the checks after it show the move undone: the file is
  // back, and neither it nor an info file is left in the trash.
  EXPECT_EQ(trash_ids({id}).error(), "gesperrt");
  EXPECT_EQ(slurp(source + "/a.jpg"), "meins");
  EXPECT_TRUE(names_in(trash() + "/files").empty());
  EXPECT_TRUE(names_in(trash() + "/info").empty());
  EXPECT_EQ(path_of(id), source + "/a.jpg");

  // The same on the way back: the file stays in the trash with its info file.
  {
    auto db = connect();
    // The first trigger has to go so that the file can be trashed properly for the second half.
    db::execute(db, "DROP TRIGGER no_trash");
  }
  ASSERT_TRUE(trash_ids({id}).ok);
  {
    auto db = connect();
    // Made only now because trashing changes the path as well and would have been refused by it.
    db::execute(db,
                "CREATE TRIGGER no_restore BEFORE UPDATE OF path ON assets BEGIN SELECT RAISE(ABORT, "
                "'gesperrt'); END");
  }
  // The file ends up in the trash again with its info file, in step with the row, so a later
  // restore can still find both.
  EXPECT_EQ(restore_ids({id}).error(), "gesperrt");
  EXPECT_FALSE(fs::exists(source + "/a.jpg"));
  EXPECT_EQ(slurp(trash() + "/files/a.jpg"), "meins");
  EXPECT_TRUE(fs::exists(trash() + "/info/a.jpg.trashinfo"));
}

// The marks of several files are written together; when the second row refuses, the first stays
// trashed and the second and third are back in their places, their rows as they were.
TEST_F(TrashCommands, ARowThatRefusesInTheMiddleLeavesTheEarlierFilesTrashedAndTheLaterOnesInPlace) {
  // Distinct contents and names, so that the checks can tell which of the three files went where.
  std::int64_t first = asset("eins.jpg", {}, "1"), second = asset("zwei.jpg", {}, "2"),
               third = asset("drei.jpg", {}, "3");
  {
    auto db = connect();
    // Refuses the second row alone; the third would have been accepted on its own.
    db::execute(db, "CREATE TRIGGER no_trash BEFORE UPDATE OF trash_original_path ON assets WHEN NEW.id=" +
                        std::to_string(second) + " BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  }
  EXPECT_EQ(trash_ids({first, second, third}).error(), "gesperrt");
  EXPECT_EQ(slurp(trash() + "/files/eins.jpg"), "1");
  EXPECT_EQ(path_of(first), trash() + "/files/eins.jpg");
  // The third goes back with the second even though its own row did not refuse: work after the
  // failure does not count.
  for (auto [id, name] : {std::pair{second, "zwei.jpg"}, std::pair{third, "drei.jpg"}}) {
    EXPECT_EQ(path_of(id), source + "/" + name);
    EXPECT_TRUE(fs::exists(source + "/" + name)) << name;
  }
  // The trash holds the file and the info of the first and no others, so the two files put back
  // left no info behind.
  EXPECT_EQ(names_in(trash() + "/files"), std::vector<std::string>{"eins.jpg"});
  EXPECT_EQ(names_in(trash() + "/info"), std::vector<std::string>{"eins.jpg.trashinfo"});
}

TEST_F(TrashCommands, TheStatisticsNoticeFilesPutBackOrEmptiedFromTheDesktopTrash) {
  // One asset for each fate: put back, emptied and left in the trash.
  std::int64_t back = asset("zurück.jpg"), emptied = asset("geleert.jpg"), kept = asset("bleibt.jpg");
  std::int64_t node = collection("Reise");
  link(node, emptied, 1, 0);
  ASSERT_EQ(trash_ids({back, emptied, kept}).value, 3);
  // The desktop puts one back and empties another.
  fs::rename(trash() + "/files/zurück.jpg", source + "/zurück.jpg");
  // A desktop that puts a file back removes its info file too. For the emptied one below only the
  // file itself goes.
  fs::remove(trash() + "/info/zurück.jpg.trashinfo");
  fs::remove(trash() + "/files/geleert.jpg");
  // An untrashed row pointing into the trash at nothing goes too.
  std::int64_t stray = asset_at(trash() + "/files/verirrt.jpg");

  // Asking for the statistics is what brings the rows in line with the disk; no other command runs
  // between the change and the checks.
  auto stats = call("catalog_stats");
  ASSERT_TRUE(stats.ok) << stats.error();
  // The file is at its original place again, so the row takes that path back and loses its mark.
  EXPECT_EQ(path_of(back), source + "/zurück.jpg");
  EXPECT_EQ(text("SELECT trash_original_path FROM assets WHERE id=" + std::to_string(back)), std::nullopt);
  EXPECT_EQ(path_of(emptied), "");
  EXPECT_EQ(path_of(stray), "");
  // The emptied asset's membership went with its row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets"), 0);
  EXPECT_EQ(path_of(kept), trash() + "/files/bleibt.jpg");
  // Of four rows two are gone and one is in the trash, which is not counted, so only the file put
  // back remains.
  EXPECT_EQ(stats.value["asset_count"], 1);
}

}  // namespace
}  // namespace lumora::editing
