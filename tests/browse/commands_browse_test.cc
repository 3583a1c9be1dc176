// The browsing commands through the real command table, with JSON as the page sends it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "browse/catalog_rows.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::shell {
namespace {

using lumora::testing::call;
using lumora::testing::insert_asset;

// Sends browsing commands by name through the table from build_command_table, to a headless app
// whose data lies in a temporary folder. The constructor has to run initialize_app first, because
// the database path comes from the CatalogState that the app holds afterwards; it then seeds one
// photo, one song and one trashed item over its own connection. Tests pass JSON through run and
// check ok, error() or value of the answer. Tests that need more rows open another connection to
// the same database file before they call the command.
class BrowseCommandsTest : public ::testing::Test {
 protected:
  BrowseCommandsTest()
      : app(lumora::testing::paths_in((dir.path() / "data").string())), dispatcher(build_command_table()) {
    auto init = call(dispatcher, app, "initialize_app");
    EXPECT_TRUE(init.ok) << init.error();
    auto db = open_database(app.try_state<CatalogState>()->db_path).value();
    photo = insert_asset(db, {{"path", "/Fotos/Urlaub/a.jpg"}, {"file_size", 300}, {"modified_at", 10}});
    song = insert_asset(db, {{"path", "/Musik/b.mp3"}, {"file_size", 700}, {"modified_at", 20}});
    // The text "2:00" shows up in two forms below: unchanged as audio_duration in list_assets, and
    // as 120 seconds in the total of asset_stats.
    lumora::testing::insert_audio_tags(db, song, {{"duration", "2:00"}});
    // A non-null trash_original_path is what marks the row as trashed. Its present path, /T/c.jpg,
    // lies in no trash folder, so the trash scope lists it while the trash entry of the folder
    // tree counts 0.
    trashed = insert_asset(db, {{"path", "/T/c.jpg"}, {"trash_original_path", "/Fotos/c.jpg"}});
  }

  lumora::testing::Answer run(const std::string& command, Json args) {
    return call(dispatcher, app, command, std::move(args));
  }

  // Has to stay above app: members are built in declaration order and app's initialiser reads
  // dir.path(). It is also destroyed after app for the same reason.
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  Dispatcher dispatcher;
  std::int64_t photo = 0, song = 0, trashed = 0;
};

TEST_F(BrowseCommandsTest, ListIdsCountAndStatsAnswerWithTheirOwnShapes) {
  // The null collectionId and includeSubfolders count as not given, so this is the default scope
  // and the trashed row stays out. The song comes first because its modified_at of 20 is newer
  // than the photo's 10.
  auto page = run("list_assets", {{"offset", 0},
                                  {"limit", 200},
                                  {"query", ""},
                                  {"sortOrder", "modified_desc"},
                                  {"collectionId", nullptr},
                                  {"includeSubfolders", nullptr}});
  ASSERT_TRUE(page.ok) << page.error();
  ASSERT_EQ(page.value.size(), 2u);
  EXPECT_EQ(page.value[0]["id"], song);
  EXPECT_EQ(page.value[0]["audio_duration"], "2:00");
  // Pins the number of fields in a listed record; a field added to or dropped from it has to
  // change this number too.
  EXPECT_EQ(page.value[0].size(), 47u);

  auto ids = run("list_asset_ids", {{"query", ""}, {"folderPath", "__catalog_trash__"}});
  ASSERT_TRUE(ids.ok) << ids.error();
  EXPECT_EQ(ids.value, Json::array({trashed}));

  // The file name a.jpg does not contain the word, so the hit comes from the folder Urlaub in the
  // path, whatever the case. Without includeSubfolders the scope /Fotos still reaches down into
  // /Fotos/Urlaub.
  auto count = run("count_assets", {{"query", "urlaub"}, {"folderPath", "/Fotos"}});
  ASSERT_TRUE(count.ok) << count.error();
  EXPECT_EQ(count.value, 1);

  auto stats = run("asset_stats", {{"query", ""}, {"mediaTypes", {"audio", "image"}}});
  ASSERT_TRUE(stats.ok) << stats.error();
  // 300 + 700 = 1000 bytes; the trashed jpg, with its default size of 1000, would make it 2000.
  // Comparing the dumped text also pins the key order and that the totals are written as integers.
  EXPECT_EQ(stats.value.dump(),
            R"({"asset_count":2,"collection_count":0,"total_bytes":1000,"total_duration_seconds":120})");
}

TEST_F(BrowseCommandsTest, MalformedArgumentsAreRefusedByKey) {
  auto no_query = run("count_assets", Json::object());
  ASSERT_FALSE(no_query.ok);
  EXPECT_EQ(no_query.error(), Call::invalid_args_message("query", "count_assets",
                                                         "command count_assets missing required key query"));

  // 1.5 is a valid JSON number but no integer: it is refused, not rounded. Only the key is looked
  // for in the message, so the rest of its wording may change.
  auto fractional =
      run("list_assets", {{"offset", 1.5}, {"limit", 10}, {"query", ""}, {"sortOrder", "name_asc"}});
  ASSERT_FALSE(fractional.ok);
  EXPECT_NE(fractional.error().find("`offset`"), std::string::npos) << fractional.error();

  // One element of the wrong type refuses the whole list; the valid 1 is not used alone.
  auto bad_ids = run("list_asset_ids", {{"query", ""}, {"assetIds", {1, "zwei"}}});
  ASSERT_FALSE(bad_ids.ok);
  EXPECT_NE(bad_ids.error().find("`assetIds`"), std::string::npos) << bad_ids.error();

  // These arguments all have the right types, so the call gets as far as the search text. There
  // 1:75 fails as M:SS, and the parser's message comes back as the command's error.
  auto bad_search = run(
      "list_assets", {{"offset", 0}, {"limit", 10}, {"query", "* Laufzeit 1:75"}, {"sortOrder", "name_asc"}});
  ASSERT_FALSE(bad_search.ok);
  EXPECT_EQ(bad_search.error(),
            "Ungültige Laufzeit: Sekunden, M:SS oder H:MM:SS mit >, <, >=, <= oder = verwenden");
}

TEST_F(BrowseCommandsTest, LookupsAnswerRecordsOrNull) {
  auto found = run("asset_data", {{"id", photo}});
  ASSERT_TRUE(found.ok) << found.error();
  EXPECT_EQ(found.value["path"], "/Fotos/Urlaub/a.jpg");
  // Only the row was inserted and no file written at its path, hence missing.
  EXPECT_EQ(found.value["is_missing"], true);

  auto none = run("asset_data", {{"id", 999}});
  // An unknown id is a successful answer of null, which the page has to tell apart from a failed
  // command.
  ASSERT_TRUE(none.ok) << none.error();
  EXPECT_TRUE(none.value.is_null());

  auto by_path = run("asset_data_for_path", {{"path", "/Musik/b.mp3"}});
  ASSERT_TRUE(by_path.ok) << by_path.error();
  EXPECT_EQ(by_path.value["id"], song);
  // Paths are compared with their case: /musik is not /Musik.
  EXPECT_TRUE(run("asset_data_for_path", {{"path", "/musik/b.mp3"}}).value.is_null());

  // The trailing slash is accepted, and the flag lets the order reach the photo one level down in
  // Urlaub.
  auto order = run("list_folder_asset_order", {{"folderPath", "/Fotos/"}, {"includeSubfolders", true}});
  ASSERT_TRUE(order.ok) << order.error();
  EXPECT_EQ(order.value, Json::array({photo}));
  // Here includeSubfolders is required, unlike in the count_assets call above, which leaves it
  // out.
  auto no_flag = run("list_folder_asset_order", {{"folderPath", "/Fotos"}});
  EXPECT_FALSE(no_flag.ok);
}

TEST_F(BrowseCommandsTest, FolderAndTimeTreesAnswerTheirRecords) {
  auto db = open_database(app.try_state<CatalogState>()->db_path).value();
  lumora::testing::insert_row(db, "roots", {{"path", "/Fotos"}, {"display_name", "Fotos"}});
  auto folders = run("list_folders", Json::object());
  ASSERT_TRUE(folders.ok) << folders.error();
  // /Fotos is the only root, so the song under /Musik adds no folder. The count of /Fotos is
  // cumulative: its one item lies in /Fotos/Urlaub.
  EXPECT_EQ(
      folders.value.dump(),
      R"([{"path":"/Fotos","parent_path":null,"name":"Fotos","depth":0,"asset_count":1,"is_missing":false,)"
      R"("is_trash":false},{"path":"/Fotos/Urlaub","parent_path":"/Fotos","name":"Urlaub","depth":1,)"
      R"("asset_count":1,"is_missing":false,"is_trash":false},{"path":"__catalog_trash__",)"
      R"("parent_path":null,"name":"Papierkorb","depth":0,"asset_count":0,"is_missing":false,)"
      R"("is_trash":true}])");  // the trashed item's file lies in no trash folder

  auto times = run("list_time_buckets", Json::object());
  ASSERT_TRUE(times.ok) << times.error();
  ASSERT_TRUE(times.value.is_array());
  ASSERT_FALSE(times.value.empty());
  EXPECT_EQ(times.value[0].size(), 5u);
  EXPECT_EQ(times.value[0]["level"], "year");
  EXPECT_EQ(times.value[0]["parent_key"], nullptr);
  // Neither item has a captured_at, so modified_at places them, at 10 and 20 seconds after the
  // epoch. The trashed row's default date lies in 2023 and must not add to this bucket.
  EXPECT_EQ(times.value[0]["asset_count"], 2);  // the two visible items, both in 1970
}

TEST_F(BrowseCommandsTest, TheTrashEntryCountsOnlyItemsInTheUsersTrashFolders) {
  const std::string home = (dir.path() / "home").string(), data_home = (dir.path() / "data-home").string();
  // The uid is part of the trash folder names on mounted drives, so the paths are built from the
  // running user's id; adding one gives an id that is certainly different.
  const std::string uid = std::to_string(::getuid()), other_uid = std::to_string(::getuid() + 1);
  struct Case {
    std::string path;  // where the trashed item's file lies now
    bool counted;
  };
  const std::vector<Case> cases = {
      {data_home + "/Trash/files/a.jpg", true},
      {data_home + "/Trash/files/Ordner/b.jpg", true},
      {"/mnt/Platte/.Trash-" + uid + "/files/c.jpg", true},
      {"/mnt/Platte/.Trash/" + uid + "/files/d.jpg", true},
      {"/mnt/Platte/.Trash-" + other_uid + "/files/e.jpg", false},  // another user's trash
      {home + "/.local/share/Trash/files/f.jpg", false},            // not the trash XDG_DATA_HOME names
      {home + "/.Trash/g.jpg", false},
      {data_home + "/Trashcan/h.jpg", false},
      {"/Fotos/wieder-da.jpg", false},  // moved back out of the trash by hand
  };
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  auto db = open_database(app.try_state<CatalogState>()->db_path).value();
  // Removes the fixture's trashed row, so that the trash entry reflects the cases below alone.
  db.exec("DELETE FROM assets WHERE trash_original_path IS NOT NULL");
  std::int64_t expected = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    insert_asset(db,
                 {{"path", cases[i].path}, {"trash_original_path", "/Fotos/t" + std::to_string(i) + ".jpg"}});
    // The bool adds 0 or 1; the table's four true cases give 4.
    expected += cases[i].counted;
  }
  // A file inside the trash whose row is not marked trashed is no trashed item.
  insert_asset(db, {{"path", data_home + "/Trash/files/x.jpg"}});
  auto folders = run("list_folders", Json::object());
  ASSERT_TRUE(folders.ok) << folders.error();
  // The trash entry closes the list, which is why back() finds it.
  EXPECT_EQ(folders.value.back()["path"], "__catalog_trash__");
  EXPECT_EQ(folders.value.back()["asset_count"], expected);
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace lumora::shell
