// The edit watch against a stand-in editor: a script started from a .desktop entry that saves its
// result beside the opened file, over the file itself, into a hidden file and into a subfolder, and
// then runs until the test tells it to quit. Waits are deadlines, never fixed sleeps.
#include "import/editor_watch.h"

#include <signal.h>

#include <algorithm>
#include <fstream>

#include "browse/catalog_rows.h"
#include "catalog/catalog_state.h"
#include "desktop_fixture.h"
#include "import/folder_watch.h"
#include "import/import_support.h"

namespace lumora::import {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;

// Tests the condition before the clock, so it is tried at least once, and a condition that comes
// true during the last sleep still counts.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class EditorWatchTest : public ImportFixture {
 protected:
  void SetUp() override {
    lumora::testing::FakeDesktop::get();
    ImportFixture::SetUp();
    // A fatal assertion in the base class only leaves the base SetUp, so without this check the
    // set-up would carry on with a half-made fixture.
    if (HasFatalFailure()) return;
    ctl = (dir.path() / "editor").string();
    fs::create_directories(ctl);
    // Each mode is a file in the control folder: "hide" starts another program in its place,
    // "result.jpg" is what it saves, "quick" quits soon after saving, "quit" ends it.
    script = write(ctl + "/bearbeiter.sh",
                   "#!/bin/sh\n"
                   "ctl='" +
                       ctl +
                       "'\n"
                       "[ -e \"$ctl/hide\" ] && echo $$ > \"$ctl/hidden.pid\" && exec /bin/sleep 60\n"
                       "touch \"$ctl/started.$$\"\n"
                       "if [ -e \"$ctl/result.jpg\" ]; then\n"
                       "  folder=$(dirname \"$1\")\n"
                       "  cp \"$ctl/result.jpg\" \"$folder/bearbeitet.jpg\"\n"
                       "  [ -n \"$2\" ] && cp \"$ctl/result.jpg\" \"$2\"\n"
                       "  cp \"$ctl/result.jpg\" \"$folder/.versteckt.jpg\"\n"
                       "  mkdir -p \"$folder/unter\" && cp \"$ctl/result.jpg\" \"$folder/unter/neu.jpg\"\n"
                       "fi\n"
                       "[ -e \"$ctl/quick\" ] && sleep 0.8 && exit 0\n"
                       "while [ ! -e \"$ctl/quit\" ]; do sleep 0.05; done\n");
    // The file was written as plain text, so it needs the execute right before the desktop entry
    // can start it.
    fs::permissions(script, fs::perms::owner_all);
    // `editor` is the path of the desktop entry, and the tests pass it as the application name. %F
    // hands over all opened files at once: the script saves beside the first and over the second,
    // so a source is overwritten only when two files are opened.
    editor = write(ctl + "/testbearbeiter.desktop",
                   "[Desktop Entry]\nType=Application\nName=Testbearbeiter\nExec=" + script + " %F\n");
    a = put("a.jpg", jpeg_bytes(16, 12, 40));
    b = put("b.jpg", jpeg_bytes(16, 12, 90));
    other = put("zweiter/c.jpg", jpeg_bytes(16, 12, 140));
    // The import has to come before the collection is filled, because asset_id() finds no row for
    // `a` until then.
    import_folder(source.string());
    auto db = connect();
    db::execute(db, "INSERT INTO nodes(id, name, created_at) VALUES (7, 'Sammlung', 0)");
    // Position 4 instead of 0, so that a picture added at the end can be recognised by its
    // position 5.
    db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES (7, ?1, 0, 4)",
                asset_id(a));
  }
  void TearDown() override {
    // Ends the scripts that are still looping. The watches are stopped only after that, and the
    // base class clears up last.
    write(ctl + "/quit", "");
    // Every stand-in editor has read its quit before the control folder goes with the test.
    EXPECT_TRUE(eventually([&] { return editor_pid(editor) == 0; }, 10s));
    EXPECT_TRUE(folder_watch::stop_folder_watches());
    EXPECT_EQ(editor_watch_count(), 0u);
    ImportFixture::TearDown();
  }

  std::string write(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  lumora::testing::Answer open(const std::vector<std::string>& files, Json extra = Json::object()) {
    Json ids = Json::array();
    for (const auto& f : files) ids.push_back(asset_id(f));
    Json args = {{"ids", ids}, {"appName", editor}, {"watchOutputs", true}};
    // Keys in `extra` replace the defaults or add to them, which is how a test names a collection.
    args.update(extra);
    return lumora::testing::call(dispatcher, app, "open_assets_with", args);
  }
  // The script leaves one file named after its process id at each start, so this counts launches,
  // not running editors. In "hide" mode it leaves none.
  std::size_t editors_started() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(ctl))
      n += e.path().filename().string().starts_with("started.");
    return n;
  }
  // Returns 0 for a path that is not catalogued, so a test can wait for a picture to appear or
  // check that it never did.
  std::int64_t asset_id(const std::string& path) {
    auto db = connect();
    return db::query_int(db, "SELECT id FROM assets WHERE path=?1", path).value_or(0);
  }
  // Every id the watches reported so far.
  std::vector<std::int64_t> reported_ids() const {
    // Repeats are kept on purpose: the tests count how often an id was reported.
    std::vector<std::int64_t> ids;
    for (const auto& e : app.events_named("folder-watch-updated")) {
      for (const auto& id : e.payload["ids"]) ids.push_back(id.get<std::int64_t>());
    }
    return ids;
  }

  std::string ctl, script, editor, a, b, other;
};

TEST_F(EditorWatchTest, EditorsResultsAreTakenBackOnceAndTheWatchEndsWithTheEditor) {
  // The result is 24 × 18 while the sources are 16 × 12, so the catalogued width tells whether a
  // saved-over file was read again.
  write(ctl + "/result.jpg", jpeg_bytes(24, 18, 200));
  const std::int64_t b_id = asset_id(b);
  auto opened = open({a, b}, {{"collectionId", 7}});
  ASSERT_TRUE(opened.ok) << opened.error();
  EXPECT_EQ(live_editor_watch_count(), 1u);  // both files share one folder

  const std::string result = (source / "bearbeitet.jpg").string();
  // Waits for both results, the new file having a row and the overwritten one having been
  // reported, since they may arrive in separate events.
  ASSERT_TRUE(eventually(
      [&] {
        auto ids = reported_ids();
        return asset_id(result) != 0 && std::count(ids.begin(), ids.end(), b_id) == 1;
      },
      30s));
  const std::int64_t result_id = asset_id(result);
  for (const auto& e : app.events_named("folder-watch-updated")) {
    EXPECT_EQ(e.payload["folder"], source.string());
    EXPECT_EQ(e.payload["previews"], false);
  }
  // The new file joins the end of the collection; the saved-over source keeps its place outside it.
  EXPECT_EQ(
      count("SELECT position FROM node_assets WHERE node_id=7 AND asset_id=" + std::to_string(result_id)), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM node_assets WHERE asset_id=" + std::to_string(b_id)), 0);
  EXPECT_EQ(count("SELECT width FROM assets WHERE id=" + std::to_string(b_id)), 24);
  // The hidden file and the one in the subfolder were written in the same run as the results
  // above, but neither may be catalogued.
  EXPECT_EQ(asset_id((source / ".versteckt.jpg").string()), 0);
  EXPECT_EQ(asset_id((source / "unter" / "neu.jpg").string()), 0);
  EXPECT_TRUE(app.events_named("folder-watch-error").empty());

  write(ctl + "/quit", "");
  ASSERT_TRUE(eventually([] { return live_editor_watch_count() == 0; }, 10s));
  // Read again after the watch has ended, so that a second report made while it was closing would
  // be counted.
  auto ids = reported_ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), result_id), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), b_id), 1);
  EXPECT_TRUE(app.events_named("folder-watch-state-changed").empty());
}

TEST_F(EditorWatchTest, OneWatchPerFolderApplicationAndCollectionUntilTheApplicationIsStopped) {
  ASSERT_TRUE(open({a, b}).ok);
  // The same files in another order add no watch, since folder, application and collection are
  // unchanged. The editor is still started again.
  ASSERT_TRUE(open({b, a}).ok);
  EXPECT_EQ(editor_watch_count(), 1u);
  ASSERT_TRUE(open({a}, {{"collectionId", 7}}).ok);
  EXPECT_EQ(editor_watch_count(), 2u);
  // The folder of `a` is already watched without a collection, so only the folder "zweiter" adds
  // one: 2 + 1 = 3.
  ASSERT_TRUE(open({a, other}).ok);  // the second folder is new
  EXPECT_EQ(editor_watch_count(), 3u);
  // Four openings, four launches, though there are only three watches. The count also has to be
  // settled here, because it is compared again at the end.
  ASSERT_TRUE(eventually([&] { return editors_started() == 4; }, 10s));

  // A folder outside every source folder fails the whole opening: the watch it had already made
  // for the other folder goes, and the editor is not started.
  std::string third = put("dritter/d.jpg", jpeg_bytes(8, 8));
  import_folder(source.string());
  std::string outside = (dir.path() / "woanders" / "e.jpg").string();
  {
    fs::create_directories(dir.path() / "woanders");
    write(outside, jpeg_bytes(8, 8));
    auto db = connect();
    // The row is inserted directly, without an import, so the picture has an id to open while its
    // folder belongs to no source folder.
    lumora::testing::insert_asset(db, {{"path", outside}});
  }
  auto refused = open({third, outside});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "Ordner liegt nicht in einem Source-Root");
  EXPECT_EQ(editor_watch_count(), 3u);

  // An unknown application is not an error; the answer is the number of watches stopped, here 0.
  auto none = lumora::testing::call(dispatcher, app, "stop_editor_return", {{"appName", "Gibt es nicht"}});
  ASSERT_TRUE(none.ok) << none.error();
  EXPECT_EQ(none.value, Json(0));
  auto stopped = lumora::testing::call(dispatcher, app, "stop_editor_return", {{"appName", editor}});
  ASSERT_TRUE(stopped.ok) << stopped.error();
  EXPECT_EQ(stopped.value, Json(3));
  EXPECT_EQ(editor_watch_count(), 0u);
  // Still four: the refused opening has started no editor in the meantime.
  EXPECT_EQ(editors_started(), 4u);
}

TEST_F(EditorWatchTest, CatalogueSwitchStopsTheEditWatchesFirst) {
  ASSERT_TRUE(open({a, other}).ok);
  // One watch for each of the two folders, both live, so the switch really has something to stop.
  ASSERT_EQ(live_editor_watch_count(), 2u);
  ASSERT_TRUE(stop_import_for_catalog_switch(app, *state));
  EXPECT_EQ(editor_watch_count(), 0u);
}

TEST_F(EditorWatchTest, ASaveNotSettledWhenTheEditorQuitsIsNotTakenBack) {
  write(ctl + "/result.jpg", jpeg_bytes(24, 18, 200));
  // The script saves first and quits 0.8 s later, which is too soon for the watch to regard the
  // new file as settled.
  write(ctl + "/quick", "");
  ASSERT_TRUE(open({a}, {{"collectionId", 7}}).ok);
  ASSERT_TRUE(eventually([] { return live_editor_watch_count() == 0; }, 45s));
  EXPECT_EQ(asset_id((source / "bearbeitet.jpg").string()), 0);
  EXPECT_TRUE(app.events_named("folder-watch-updated").empty());
}

TEST_F(EditorWatchTest, AnEditorNeverSeenRunningEndsTheWatchAfterItsStartTime) {
  // The script replaces itself with `sleep` through exec, so the process started for the entry no
  // longer looks like the editor. It leaves its process id behind before doing so.
  write(ctl + "/hide", "");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(open({a}).ok);
  ASSERT_TRUE(eventually([&] { return fs::exists(ctl + "/hidden.pid"); }, 10s));
  // Arrives while the watch is still waiting for its editor; it must not be taken for a result.
  std::string late = put("spaeter.jpg", jpeg_bytes(8, 8));
  ASSERT_TRUE(eventually([] { return live_editor_watch_count() == 0; }, 60s));
  // Shows that the watch did not give up early; the second subtracted allows for timing
  // differences.
  EXPECT_GE(std::chrono::steady_clock::now() - started, folder_watch::kEditorStartTime - 1s);
  EXPECT_EQ(asset_id(late), 0);
  std::ifstream pid_file(ctl + "/hidden.pid");
  int pid = 0;
  // The `sleep` does not look at the "quit" file and would run on for up to a minute. exec keeps
  // the process id, so the recorded number is the right one. The test for a positive value matters
  // because kill() treats 0 and negative numbers as process groups.
  if (pid_file >> pid && pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace
}  // namespace lumora::import
