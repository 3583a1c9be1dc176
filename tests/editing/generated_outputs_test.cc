// Files written next to their source: recorded with thumbnail, size and hash, given the source's
// descriptive fields, and placed right behind the source in its collections and slideshow orders.
#include "editing/generated_outputs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "browse/catalog_rows.h"
#include "catalog/database.h"
#include "import/source_roots.h"
#include "media/image_fixtures.h"
#include "platform/media_scope.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_asset;
using lumora::testing::insert_row;

// Runs the functions that record a generated picture against a real catalogue in a temporary
// folder. The constructor runs initialize_app before it fetches the state, then opens its own
// connection to the path found there, so the functions under test and the checks use one database.
// Helpers write pictures to disk or put rows straight into the catalogue. The tests then call one
// function at a time and compare the rows, the member positions or what the media scope allows.
class GeneratedOutputsTest : public ::testing::Test {
 protected:
  GeneratedOutputsTest()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    // A constructor cannot use gtest's fatal assertions, because they return from the enclosing
    // function.
    EXPECT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    db = open_database(state->db_path).value();
  }

  // Makes missing parent folders first, then writes a real picture and returns its full path. No
  // catalogue row is added, so each test chooses between import_generated_image and insert_asset.
  std::string picture(const std::string& relative, int w, int h) {
    fs::path path = dir.path() / relative;
    fs::create_directories(path.parent_path());
    media::testing_support::save(media::testing_support::photo_like_image(w, h), path.string());
    return path.string();
  }
  // The returned id serves as node_id in join and as collection_id in show, so one node can have a
  // member list and a slideshow order.
  std::int64_t node(const std::string& name) {
    return insert_row(db, "nodes", {{"name", name}, {"position", 0}, {"created_at", 0}});
  }
  // Stores the position exactly as given and moves no other member, so a test can set up gaps such
  // as 0 and 5.
  void join(std::int64_t node_id, std::int64_t asset, std::int64_t position) {
    db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, 0, ?3)",
                node_id, asset, position);
  }
  void show(std::int64_t node_id, std::int64_t asset, std::int64_t position) {
    // The first call for a node makes its project row and later calls leave it alone, so members
    // can be added in a loop.
    db::execute(
        db, "INSERT OR IGNORE INTO slideshow_projects(collection_id, created_at, updated_at) VALUES(?1,0,0)",
        node_id);
    db::execute(db,
                "INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(?1, ?2, ?3)",
                node_id, asset, position);
  }
  // Maps asset id to position, so that one comparison catches a missing, an additional and a moved
  // member.
  std::map<std::int64_t, std::int64_t> positions(const std::string& table, const std::string& key,
                                                 std::int64_t id) {
    return lumora::testing::member_positions(db, table, key, id);
  }

  // Must stay the first member: app is built from its path, and since members are destroyed in
  // reverse order the folder outlives the connection and the app.
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  db::Connection db;
};

TEST_F(GeneratedOutputsTest, AnOutputIsRecordedUnderItsRootWithThumbnailSizeAndHash) {
  // The two roots are nested and the picture lies in both, so the root_id of its row shows which
  // of them was chosen.
  auto outer =
      insert_row(db, "roots", {{"path", (dir.path() / "Fotos").string()}, {"display_name", "Fotos"}});
  auto inner =
      insert_row(db, "roots", {{"path", (dir.path() / "Fotos/Reise").string()}, {"display_name", "Reise"}});
  auto path = picture("Fotos/Reise/bild_crop.png", 900, 300);

  auto id = import_generated_image(app, db, *state, path);
  ASSERT_TRUE(id.ok()) << id.error_message();
  db::Statement row(db,
                    "SELECT root_id, width, height, thumb_path, thumbnail_version FROM assets WHERE id=?1");
  row.bind(1, *id);
  ASSERT_TRUE(row.step());
  EXPECT_EQ(row.int64(0), inner) << "the longest root that holds it";
  EXPECT_NE(row.int64(0), outer);
  EXPECT_EQ(row.int64(1), 900);
  EXPECT_EQ(row.int64(2), 300);
  EXPECT_TRUE(fs::is_regular_file(row.text(3)));
  EXPECT_EQ(row.int64(4), 2);
  // A comparison with NULL is not true in SQL, so a row whose hash was never stored would not be
  // counted.
  EXPECT_EQ(
      db::query_int(db, "SELECT COUNT(*) FROM asset_analysis WHERE asset_id=?1 AND visual_hash<>''", *id), 1);
  EXPECT_TRUE(platform::app_media_scope(app)->allows(path));

  // Again, unchanged: the upsert needs no thumbnail and the same id comes back.
  auto again = import_generated_image(app, db, *state, path);
  // -1 stands for a failed call, so a failure shows up as a mismatch and no missing value is read.
  EXPECT_EQ(again.ok() ? *again : -1, *id);

  // Catalogue and file agree on 900 by 300 here, so this does not tell which one was read; the
  // last test separates the two.
  auto size = asset_dimensions_for_id(db, *id, path);
  ASSERT_TRUE(size.ok());
  EXPECT_EQ(*size, (std::pair<std::int64_t, std::int64_t>{900, 300}));
}

TEST_F(GeneratedOutputsTest, AnOutputOutsideEveryRootMakesItsFolderARootAndIsLoadableAtOnce) {
  auto path = picture("Export/neu.png", 40, 30);
  auto id = import_generated_image(app, db, *state, path);
  ASSERT_TRUE(id.ok()) << id.error_message();
  // The test inserts no root itself, so the joined root, whose path is the folder of the picture,
  // comes from the import.
  EXPECT_EQ(
      db::query_text(db, "SELECT r.path FROM assets a JOIN roots r ON r.id=a.root_id WHERE a.id=?1", *id),
      (dir.path() / "Export").string());
  EXPECT_TRUE(platform::app_media_scope(app)->allows(path)) << "loadable before the call returns";
}

// That folder may be any of the user's: the page may load what is written into it, never what lies
// below it or beside it, also once the scope has been read again from the catalogue's roots.
TEST_F(GeneratedOutputsTest, AnOutputFolderOutsideEveryRootLetsThePageSeeOnlyItsOwnFiles) {
  // The same scope object is asked in every phase, so it has to pick up later changes to the roots
  // by itself.
  auto scope = platform::app_media_scope(app);
  auto first = picture("Export/neu.png", 40, 30);
  // This picture and the next two are only written to disk and never imported: one beside the
  // output, one a level below it and one in another folder.
  auto neighbour = picture("Export/anders.png", 4, 4);
  auto below = picture("Export/privat/tief.png", 4, 4);
  auto sibling = picture("Andere/geheim.png", 4, 4);
  ASSERT_TRUE(import_generated_image(app, db, *state, first).ok());
  // A later output in a subfolder is recorded under the output folder's root and adds its own folder.
  auto second = picture("Export/Serie/zwei.png", 4, 4);
  auto deeper = picture("Export/Serie/innen/drei.png", 4, 4);
  ASSERT_TRUE(import_generated_image(app, db, *state, second).ok());

  // second is allowed although it lies in a subfolder of Export, because its own import added
  // Export/Serie. deeper lies one level below that and stays refused.
  auto check = [&](const char* when) {
    EXPECT_TRUE(scope->allows(first)) << when;
    EXPECT_TRUE(scope->allows(neighbour)) << when;
    EXPECT_TRUE(scope->allows(second)) << when;
    EXPECT_FALSE(scope->allows(below)) << when;
    EXPECT_FALSE(scope->allows(deeper)) << when;
    EXPECT_FALSE(scope->allows(sibling)) << "a sibling below the output folder's parent, " << when;
  };
  check("as registered");
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a refusal now reads the roots again
  // The refusal is itself what triggers the new reading, so this call has to stand between the
  // pause and the second check.
  EXPECT_FALSE(scope->allows(below));
  check("read again from the catalogue");

  // Chosen by the user as a source folder, it becomes a full root.
  import::upsert_root(db, (dir.path() / "Export").string(), "Export");
  // The pause is needed again, so that the next lookup of a path refused until now may read the
  // changed root.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // A full root covers every depth, so Export/privat and Export/Serie/innen open together, while
  // Andere beside Export stays closed.
  EXPECT_TRUE(scope->allows(below));
  EXPECT_TRUE(scope->allows(deeper));
  EXPECT_FALSE(scope->allows(sibling));
}

TEST_F(GeneratedOutputsTest, AnUnreadableOutputKeepsItsRowWithoutThumbnailAndSize) {
  fs::create_directories(dir.path() / "Fotos");
  std::string path = (dir.path() / "Fotos/kaputt.jpg").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // import reads it.
  std::ofstream(path) << "not a jpeg at all";
  insert_row(db, "roots", {{"path", (dir.path() / "Fotos").string()}, {"display_name", "Fotos"}});
  auto id = import_generated_image(app, db, *state, path);
  ASSERT_FALSE(id.ok());
  // The failed call gives no id, so the row is looked up by its path.
  db::Statement row(db, "SELECT width, thumb_path FROM assets WHERE path=?1");
  row.bind(1, path);
  ASSERT_TRUE(row.step()) << "the row stays";
  EXPECT_TRUE(row.is_null(0));
  EXPECT_TRUE(row.is_null(1));
}

TEST_F(GeneratedOutputsTest, InheritingCopiesEveryFieldNullsIncludedAndNothingElse) {
  auto source = insert_asset(db, {{"path", "/F/src.jpg"},
                                  {"rating", 4},
                                  {"location_name", nullptr},
                                  {"gps_latitude", nullptr},
                                  {"camera_make", "Fuji"},
                                  {"keywords", "Meer, Sand"},
                                  {"captured_at", 1600000000},
                                  {"width", 6000}});
  // The output starts with values that differ from the source's, so each copied field has to
  // change: "Canon" must become "Fuji" and "Rom" must become NULL.
  auto output = insert_asset(db, {{"path", "/F/src_crop.jpg"},
                                  {"location_name", "Rom"},
                                  {"gps_latitude", 41.9},
                                  {"camera_make", "Canon"},
                                  {"ai_prompt", "alt"},
                                  {"width", 300}});
  ASSERT_TRUE(inherit_generated_info_fields(db, source, output).ok());
  db::Statement s(
      db,
      "SELECT rating, location_name, gps_latitude, camera_make, keywords, captured_at, ai_prompt, width "
      "FROM assets WHERE id=?1");
  s.bind(1, output);
  ASSERT_TRUE(s.step());
  EXPECT_EQ(s.int64(0), 4);
  EXPECT_TRUE(s.is_null(1)) << "the empty place of the source wins";
  EXPECT_TRUE(s.is_null(2));
  EXPECT_EQ(s.text(3), "Fuji");
  EXPECT_EQ(s.text(4), "Meer, Sand");
  EXPECT_EQ(s.int64(5), 1600000000);
  // The source row was inserted without ai_prompt, so "alt" gives way to NULL just as for a field
  // set to nullptr.
  EXPECT_TRUE(s.is_null(6));
  EXPECT_EQ(s.int64(7), 300) << "file data stays";
  EXPECT_TRUE(inherit_generated_info_fields(db, 999, output).ok()) << "an unknown id changes nothing";
}

TEST_F(GeneratedOutputsTest, TheOutputGoesRightBehindItsSourceInCollectionsAndShows) {
  std::vector<std::int64_t> m;
  // m[i] is the asset of file i + 1, so m[2] is /F/3.jpg, the source in both calls below.
  for (int i = 1; i <= 5; ++i) m.push_back(insert_asset(db, {{"path", "/F/" + std::to_string(i) + ".jpg"}}));
  auto out = insert_asset(db, {{"path", "/F/3_crop.jpg"}});
  auto out2 = insert_asset(db, {{"path", "/F/3_crop_2.jpg"}});
  auto album = node("Album"), elsewhere = node("Ohne Quelle in der Show"), holding = node("Hat schon");
  // Album counts from 1 and the other nodes from 0, so the placement cannot rely on a fixed first
  // position.
  for (int i = 0; i < 5; ++i) {
    join(album, m[i], i + 1);
    show(album, m[i], i + 1);
  }
  join(elsewhere, m[2], 0);
  join(elsewhere, m[0], 1);
  show(elsewhere, m[0], 0);
  // The output already sits at 5, away from the source at 0, and must not be pulled up to 1.
  join(holding, m[2], 0);
  join(holding, out, 5);
  auto untouched = node("Hat schon, mit Show");
  join(untouched, m[2], 0);
  join(untouched, out, 1);
  join(untouched, m[3], 2);
  // The show has the source but not the output, while the collection has both; membership in the
  // collection decides for the show too.
  show(untouched, m[2], 0);
  show(untouched, m[3], 1);

  ASSERT_TRUE(add_generated_crop_after_source_in_collections(db, m[2], out).ok());
  using Map = std::map<std::int64_t, std::int64_t>;
  // The source is at 3, so the output takes 4 and the members at 4 and 5 move to 5 and 6. Those
  // before the source keep their places.
  Map expected = {{m[0], 1}, {m[1], 2}, {m[2], 3}, {out, 4}, {m[3], 5}, {m[4], 6}};
  EXPECT_EQ(positions("node_assets", "node_id", album), expected);
  EXPECT_EQ(positions("slideshow_project_assets", "collection_id", album), expected);
  EXPECT_EQ(positions("node_assets", "node_id", elsewhere), (Map{{m[2], 0}, {out, 1}, {m[0], 2}}));
  EXPECT_EQ(positions("slideshow_project_assets", "collection_id", elsewhere), (Map{{m[0], 0}}))
      << "a show without the source is left alone";
  EXPECT_EQ(positions("node_assets", "node_id", holding), (Map{{m[2], 0}, {out, 5}}));
  EXPECT_EQ(positions("node_assets", "node_id", untouched), (Map{{m[2], 0}, {out, 1}, {m[3], 2}}));
  EXPECT_EQ(positions("slideshow_project_assets", "collection_id", untouched), (Map{{m[2], 0}, {m[3], 1}}))
      << "a collection that holds the output keeps its show as it was";

  // A show that already holds the output while the collection did not: later members still move.
  show(holding, m[2], 0);
  db::execute(db, "DELETE FROM node_assets WHERE node_id=?1 AND asset_id=?2", holding, out);
  show(holding, out2, 1);
  ASSERT_TRUE(add_generated_crop_after_source_in_collections(db, m[2], out2).ok());
  // Whatever stands behind the source at 0 moves up by one, the existing entry of out2 included,
  // so it goes from 1 to 2. The collection has no such entry, so there out2 lands at 1.
  EXPECT_EQ(positions("slideshow_project_assets", "collection_id", holding), (Map{{m[2], 0}, {out2, 2}}));
  EXPECT_EQ(positions("node_assets", "node_id", holding), (Map{{m[2], 0}, {out2, 1}}));
}

TEST_F(GeneratedOutputsTest, DimensionsComeFromTheHeaderWhenTheCatalogueHasNone) {
  auto path = picture("Fotos/klein.png", 2401, 10);
  // A width of 0 counts as no size even though the height is set, so both numbers are taken from
  // the file.
  auto zero = insert_asset(db, {{"path", path}, {"width", 0}, {"height", 10}});
  auto size = asset_dimensions_for_id(db, zero, path);
  ASSERT_TRUE(size.ok()) << size.error_message();
  EXPECT_EQ(*size, (std::pair<std::int64_t, std::int64_t>{2401, 10}));
  // Neither the catalogue nor the disk knows this picture, so there is nothing left to take a size
  // from.
  EXPECT_FALSE(asset_dimensions_for_id(db, 12345, (dir.path() / "fehlt.png").string()).ok());

  GeneratedOutput record{"/F/a.jpg", 7, 1, 640, 480};
  Json json = record;
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(json.dump(), R"({"path":"/F/a.jpg","asset_id":7,"source_assets":1,"width":640,"height":480})");
}

}  // namespace
}  // namespace lumora::editing
