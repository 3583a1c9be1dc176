// New, save, save as, reveal and information of the catalogue through the real command table, with a
// scripted save dialog and a recording file manager.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "browse/catalog_rows.h"
#include "catalog/catalog_meta.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "dispatch_support.h"
#include "platform/dialogs.h"
#include "platform/file_manager.h"
#include "testing/temp_dir.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;
using lumora::testing::call;

// Stands in for the user at the save dialog: each request is recorded, then answer is returned. An
// unset answer means the dialog was cancelled, which is also the state a test starts with. The
// other two dialogs behave as if nothing had been chosen.
class ScriptedSaveDialog : public platform::DialogProvider {
 public:
  std::optional<std::string> answer;
  std::vector<platform::SaveFileDialog> shown;
  std::optional<std::string> choose_folder(const platform::FolderDialog&) override { return std::nullopt; }
  std::vector<std::string> open_files(const platform::OpenFilesDialog&) override { return {}; }
  std::optional<std::string> save_file(const platform::SaveFileDialog& dialog) override {
    shown.push_back(dialog);
    return answer;
  }
};

// Notes the path and reports success without looking at the disk, so a test can reveal a file that
// does not exist.
class RecordingRevealer : public platform::FileRevealer {
 public:
  std::vector<std::string> revealed;
  Status reveal(const std::string& path) override {
    revealed.push_back(path);
    return success();
  }
};

// A query that fails gives -1, which no expected count can equal, so a missing table is not
// mistaken for an empty one.
std::int64_t count_rows_in(const std::string& path, const std::string& table) {
  auto db = open_database(path).value();
  return db::query_int(db, "SELECT COUNT(*) FROM " + table).value_or(-1);
}

class CatalogFileCommandsTest : public ::testing::Test {
 protected:
  CatalogFileCommandsTest()
      : data_dir((dir.path() / "data").string()),
        app(lumora::testing::paths_in(data_dir)),
        dispatcher(build_command_table()),
        dialogs(std::make_shared<ScriptedSaveDialog>()),
        revealer(std::make_shared<RecordingRevealer>()) {
    app.manage<platform::DialogProvider>(dialogs);
    app.manage<platform::FileRevealer>(revealer);
    EXPECT_TRUE(call(dispatcher, app, "initialize_app").ok);
    active = app.try_state<CatalogState>()->db_path;
  }

  lumora::testing::Answer run(const std::string& command, Json args = Json::object()) {
    return call(dispatcher, app, command, std::move(args));
  }
  // This helper and the two below open a connection of their own for each call. They work on the
  // catalogue file directly, beside the commands under test.
  void set_meta(const std::string& key, std::optional<std::string> value) {
    auto db = open_database(active).value();
    set_catalog_meta(db, key, value);
  }
  std::optional<std::string> meta(const std::string& path, const std::string& key) {
    auto db = open_database(path).value();
    return catalog_meta_value(db, key);
  }
  std::int64_t add_asset(const std::string& path) {
    auto db = open_database(active).value();
    return lumora::testing::insert_asset(db, {{"path", path}});
  }

  lumora::testing::TempDir dir;
  std::string data_dir;
  framework::HeadlessRuntime app;
  Dispatcher dispatcher;
  std::shared_ptr<ScriptedSaveDialog> dialogs;
  std::shared_ptr<RecordingRevealer> revealer;
  std::string active;
};

TEST_F(CatalogFileCommandsTest, NewCatalogueStartsEmptyUnderItsTrimmedName) {
  add_asset("/m/a.jpg");
  set_meta("saved_path", dir.file("Alt.sqlite3"));
  std::string cache_before = *meta(active, "cache_id");
  // A name of spaces is refused before anything is replaced: the asset added above is still there.
  auto blank = run("new_catalog", {{"name", "   "}});
  EXPECT_EQ(blank.error(), "Der Katalogname darf nicht leer sein");
  EXPECT_EQ(count_rows_in(active, "assets"), 1);

  auto made = run("new_catalog", {{"name", "  Reise  "}});
  ASSERT_TRUE(made.ok) << made.error();
  // The whole answer is compared as text, so a lost, added or changed field fails, the null ones
  // included.
  EXPECT_EQ(made.value.dump(), Json({{"path", active},
                                     {"backup_path", nullptr},
                                     {"assets", 0},
                                     {"collections", 0},
                                     {"thumbnail_cache", nullptr}})
                                   .dump());
  auto info = run("catalog_info");
  // The name is stored without its outer spaces. The place remembered by the old catalogue must
  // not carry over to the new one, so saved_path is null again.
  EXPECT_EQ(info.value.dump(), Json({{"name", "Reise"}, {"path", active}, {"saved_path", nullptr}}).dump());
  EXPECT_EQ(count_rows_in(active, "assets"), 0);
  EXPECT_EQ(count_rows_in(active, "roots"), 0);
  // The new catalogue gets its own cache_id and does not keep using the one that belonged to the
  // old content.
  EXPECT_NE(*meta(active, "cache_id"), cache_before);
  // The temporary database beside the active file must be gone once the command has succeeded.
  EXPECT_FALSE(fs::exists(fs::path(active).parent_path() / "catalog-new.tmp.sqlite3"));
  // Leaving the name out altogether fails too, not just a blank one.
  EXPECT_FALSE(run("new_catalog").ok);
}

TEST_F(CatalogFileCommandsTest, SaveAsWritesACopyThatKnowsItsPlaceAndSaveWritesThereAgain) {
  add_asset("/m/a.jpg");
  // Slash and colon do not suit a file name. Each becomes an underscore in the suggestion while
  // the space stays: "Fotos/Archiv: 2024" gives "Fotos_Archiv_ 2024.sqlite3".
  set_meta("name", "Fotos/Archiv: 2024");
  std::string target = dir.file("Archiv.sqlite3");
  dialogs->answer = target;
  auto saved = run("save_catalog_as");
  ASSERT_TRUE(saved.ok) << saved.error();
  EXPECT_EQ(saved.value["path"], target);
  EXPECT_EQ(saved.value["assets"], 1);
  ASSERT_EQ(dialogs->shown.size(), 1u);
  const auto& shown = dialogs->shown[0];
  EXPECT_EQ(shown.title, "Katalog speichern");
  EXPECT_EQ(shown.suggested_name, "Fotos_Archiv_ 2024.sqlite3");
  // Nothing has been saved yet, so there is no folder to start in.
  EXPECT_EQ(shown.start_folder, std::nullopt);
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].name, "Lumora Katalog");
  EXPECT_EQ(shown.filters[0].patterns, (std::vector<std::string>{"*.sqlite3", "*.sqlite", "*.db"}));
  // The place is stored in both files: in the active one for the next save_catalog, and in the
  // copy so that it still knows its place when used by itself.
  EXPECT_EQ(meta(active, "saved_path"), target);
  EXPECT_EQ(meta(target, "saved_path"), target);

  // The remembered place is written without asking; the copy holds what was written just before.
  add_asset("/m/b.jpg");
  auto again = run("save_catalog");
  ASSERT_TRUE(again.ok) << again.error();
  // Still the one dialog from before, so this save went straight to the remembered file.
  EXPECT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(count_rows_in(target, "assets"), 2);

  // The next dialog offers the remembered file in its folder.
  dialogs->answer = std::nullopt;
  // A cancel is reported as an error but forgets nothing: the dialog was offered the old place,
  // split into name and folder, and the reveal below still finds it.
  EXPECT_EQ(run("save_catalog_as").error(), "Speichern abgebrochen");
  EXPECT_EQ(dialogs->shown.back().suggested_name, "Archiv.sqlite3");
  EXPECT_EQ(dialogs->shown.back().start_folder, dir.path().string());

  EXPECT_TRUE(run("reveal_saved_catalog_in_finder").ok);
  EXPECT_EQ(revealer->revealed, (std::vector<std::string>{target}));
}

TEST_F(CatalogFileCommandsTest, SaveWithABlankPlaceAsksAndACancelChangesNothing) {
  // A place made only of spaces counts as none, so save_catalog opens the dialog. After the cancel
  // the stored value is still the same three spaces; it is not tidied up on the way.
  set_meta("saved_path", "   ");
  EXPECT_EQ(run("save_catalog").error(), "Speichern abgebrochen");
  EXPECT_EQ(dialogs->shown.size(), 1u);
  EXPECT_EQ(dialogs->shown[0].suggested_name, "Hauptkatalog.sqlite3");
  EXPECT_EQ(meta(active, "saved_path"), "   ");
  // A name of dots alone gives no usable file name, so the suggestion falls back to "Katalog". The
  // command's result is ignored because the unset answer cancels it; only the dialog's contents
  // matter.
  set_meta("name", "...");
  run("save_catalog_as");
  EXPECT_EQ(dialogs->shown.back().suggested_name, "Katalog.sqlite3");
}

TEST_F(CatalogFileCommandsTest, SavingOntoTheActiveFileUnderAnyNameIsRefused) {
  add_asset("/m/a.jpg");
  fs::create_symlink(active, dir.file("link.sqlite3"));
  fs::create_hard_link(active, dir.file("hard.sqlite3"));
  // Comparing path texts would catch just the first of these. The doubled slash and the symbolic
  // link need the path resolved, and a hard link is recognised only by the identity of the file,
  // since its path leads nowhere else. The "-wal" name belongs to SQLite's write-ahead log of the
  // active database, which a copy written there would destroy.
  for (const std::string& alias : {active, data_dir + "//catalog.sqlite3", dir.file("link.sqlite3"),
                                   dir.file("hard.sqlite3"), active + "-wal"}) {
    dialogs->answer = alias;
    EXPECT_EQ(run("save_catalog_as").error(),
              "Der aktive Katalog kann nicht auf sich selbst gespeichert werden")
        << alias;
  }
  // After five refusals the catalogue must be as before: no place remembered, its row present, the
  // database intact. The link must still be a link, since a file moved over it would have replaced
  // it.
  EXPECT_EQ(meta(active, "saved_path"), std::nullopt);
  EXPECT_EQ(count_rows_in(active, "assets"), 1);
  auto db = open_database(active).value();
  EXPECT_EQ(db::query_text(db, "PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(fs::is_symlink(dir.file("link.sqlite3")));
}

TEST_F(CatalogFileCommandsTest, FailedSaveRemembersNoPlace) {
  // The folder is missing, so the copy cannot be written. The active catalogue must not point to a
  // place where no file was ever saved.
  dialogs->answer = dir.file("no-such-folder/x.sqlite3");
  EXPECT_FALSE(run("save_catalog_as").ok);
  EXPECT_EQ(meta(active, "saved_path"), std::nullopt);
}

TEST_F(CatalogFileCommandsTest, RevealNeedsARememberedPlaceButNotTheFile) {
  EXPECT_EQ(run("reveal_saved_catalog_in_finder").error(),
            "Der aktuelle Katalog wurde noch nicht extern gespeichert");
  // This file does not exist, and the reveal still succeeds: the command needs the remembered path
  // and leaves the rest to the file manager. The leading dash must reach it unchanged.
  set_meta("saved_path", "/Volumes/X/-Alt.db");
  EXPECT_TRUE(run("reveal_saved_catalog_in_finder").ok);
  EXPECT_EQ(revealer->revealed, (std::vector<std::string>{"/Volumes/X/-Alt.db"}));
  dialogs->answer = std::nullopt;
  run("save_catalog_as");
  // The remembered path is split at its last slash, "/Volumes/X/-Alt.db" into folder "/Volumes/X"
  // and name "-Alt.db". The name is offered as it was saved, not built from the catalogue's name.
  EXPECT_EQ(dialogs->shown.back().suggested_name, "-Alt.db");
  EXPECT_EQ(dialogs->shown.back().start_folder, "/Volumes/X");
}

TEST_F(CatalogFileCommandsTest, BackupsAndStatisticsAnswerThroughTheTable) {
  add_asset("/m/a.jpg");
  auto created = run("create_catalog_backup");
  ASSERT_TRUE(created.ok) << created.error();
  auto status = run("catalog_backup_status");
  EXPECT_EQ(status.value["count"], 1);
  // The prefix is taken from the status reply, where it is spelled backup_prefix, and passed on as
  // the argument backupPrefix. Without it the prune command is refused, as the next check shows.
  EXPECT_EQ(run("prune_catalog_backups_to_three", {{"backupPrefix", status.value["backup_prefix"]}}).value,
            1);
  EXPECT_FALSE(run("prune_catalog_backups_to_three").ok);
  EXPECT_EQ(run("catalog_stats").value["asset_count"], 1);
  // The kind selects the clean-up: "all" returns the id of the one asset added above, and an
  // unknown kind is an error, not an empty list.
  EXPECT_EQ(run("catalog_cleanup", {{"kind", "all"}}).value["assetIds"].size(), 1u);
  EXPECT_EQ(run("catalog_cleanup", {{"kind", "x"}}).error(), "Unbekannte Aufräumaktion");
}

}  // namespace
}  // namespace lumora::shell
