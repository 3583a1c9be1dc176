// Opening catalogue files in other applications against a fake desktop: recording applications named
// by .desktop file, desktop id, entry name and executable, the default image viewer, and the
// commands through the real command table.
#include "editing/open_with.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "browse/catalog_rows.h"
#include "catalog/catalog_state.h"
#include "desktop_fixture.h"
#include "import/editor_watch.h"
#include "platform/dialogs.h"
#include "platform/launcher.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::editing {
namespace {

namespace fs = std::filesystem;
using testing::FakeDesktop;
using testing::lines;

// A catalogue with two photos in a temporary folder, and the fake desktop that records which
// application was started with which arguments.
class OpenWithTest : public ::testing::Test {
 protected:
  OpenWithTest() : app(testing::paths_in(tmp.file("app"))), dispatcher(shell::build_command_table()) {}
  void SetUp() override {
    fs::create_directories(tmp.file("app"));
    // The state handed to the app is the one the commands find, so the rows added through its
    // db_path are the rows they look up.
    state = CatalogState::for_app_data_dir(tmp.file("app"));
    app.manage(state);
    auto db = testing::new_catalog(state->db_path);
    a = tmp.write("Fotos/a.jpg", "a");
    // A name that begins with a dash and holds a space shows whether a path reaches the
    // application as one argument and not as options.
    b = tmp.write("Fotos/-rf b.jpg", "b");
    // Fixed ids let the tests name assets directly; 99, used further down, has no row.
    testing::insert_asset(db, {{"id", 5}, {"path", a}});
    testing::insert_asset(db, {{"id", 7}, {"path", b}});
  }
  testing::Answer call(const std::string& command, Json args) {
    return testing::call(dispatcher, app, command, std::move(args));
  }

  // One desktop serves all the tests here, so its call counter may already be above zero. Tests
  // compare with a count taken beforehand, not with fixed numbers.
  FakeDesktop& desk = FakeDesktop::get();
  testing::TempDir tmp;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  std::string a, b;
};

// An application may be named by the path of its desktop file, by its id with or without the
// suffix, by its displayed name or by an executable; each form must end in one start with both
// paths.
TEST_F(OpenWithTest, EveryFormOfApplicationNameReceivesThePathsInOrder) {
  struct Case {
    std::string app;
    std::string expected;
  } cases[] = {
      {desk.viewer_desktop, lines({"record", a, b})},
      {"lumora-test-viewer", lines({"record", a, b})},
      {"lumora-test-viewer.desktop", lines({"record", a, b})},
      {"Testbetrachter", lines({"record", a, b})},
      // No entry of either name: the default viewer for photos.
      {"Vorschau", lines({"record", a, b})},
      {"Preview", lines({"record", a, b})},
      // An executable of its own gets the paths after "--", so "-rf b.jpg" is never an option.
      {desk.record_script, lines({"record", "--", a, b})},
      // An entry that takes URIs is handed file:// URIs, which GIO gives it as absolute paths.
      {"URI-Betrachter", lines({"browser", a, b})},
  };
  for (const auto& c : cases) {
    // Applications start in the background, so each case waits for the call after the ones counted
    // so far before it compares.
    int before = desk.calls();
    auto opened = platform::open_asset_paths_with({a, b}, c.app);
    ASSERT_TRUE(opened.ok()) << c.app << ": " << opened.error_message();
    EXPECT_EQ(desk.wait_for_call(before + 1), c.expected) << c.app;
  }
}

// The message repeats the name exactly as given, even when it is empty. An existing file that
// cannot be executed counts as not found, and a known application with no paths is refused as an
// empty selection.
TEST_F(OpenWithTest, MissingApplicationsAndEmptySelectionsAreRefused) {
  struct Case {
    std::vector<std::string> paths;
    std::string app;
    std::string message;
  } cases[] = {
      {{a}, "Gibt es nicht", "Programm nicht gefunden: Gibt es nicht"},
      {{a},
       "/usr/share/applications/none.desktop",
       "Programm nicht gefunden: /usr/share/applications/none.desktop"},
      {{a}, a, "Programm nicht gefunden: " + a},  // not executable
      {{a}, "", "Programm nicht gefunden: "},
      {{}, "Testbetrachter", "Keine Dateien ausgewählt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::open_asset_paths_with(c.paths, c.app).error_message(), c.message) << c.app;
  }
}

TEST_F(OpenWithTest, AssetsAreOpenedOnceEachAfterEveryLookupSucceeded) {
  // Ids 5, 7 and 5 again become one start with a and b: the repeat is dropped and the first
  // occurrence sets the order.
  int before = desk.calls();
  auto opened =
      call("open_assets_with", {{"ids", {5, 7, 5}}, {"appName", "Testbetrachter"}, {"watchOutputs", false}});
  ASSERT_TRUE(opened.ok) << opened.error();
  EXPECT_TRUE(opened.value.is_null());
  EXPECT_EQ(desk.wait_for_call(before + 1), lines({"record", a, b}));

  // The single form is one more start, hence before + 2, and the extra collectionId does not stand
  // in its way.
  opened = call("open_asset_with", {{"id", 7}, {"appName", "Testbetrachter"}, {"collectionId", 3}});
  ASSERT_TRUE(opened.ok) << opened.error();
  EXPECT_EQ(desk.wait_for_call(before + 2), lines({"record", b}));

  // Counted afresh after the two successful starts, so that the last expectation can show the
  // refusals started nothing.
  before = desk.calls();
  // In the first case 5 exists and 99 does not: the whole request fails without opening 5. With
  // watchOutputs on, a missing application gets a text of its own about taking edits back, and
  // Affinity is refused in any letter case tried here.
  struct Case {
    Json args;
    std::string message;
  } refused[] = {
      {{{"ids", {5, 99}}, {"appName", "Testbetrachter"}, {"watchOutputs", false}}, "Query returned no rows"},
      {{{"ids", Json::array()}, {"appName", "Testbetrachter"}, {"watchOutputs", false}},
       "Keine Dateien ausgewählt"},
      {{{"ids", {5}}, {"appName", "Gibt es nicht"}, {"watchOutputs", true}},
       "Programm für die Rückübernahme nicht gefunden. Bitte unter Voreinstellungen → Öffnen mit über App "
       "hinzufügen die installierte Anwendung auswählen."},
      {{{"ids", {5}}, {"appName", "AFFINITY"}, {"watchOutputs", true}},
       "Die Bearbeitung in Affinity ist noch nicht verfügbar."},
      {{{"ids", {5}}},
       "invalid args `appName` for command `open_assets_with`: command open_assets_with missing "
       "required key appName"},
  };
  for (const auto& c : refused) {
    auto answer = call("open_assets_with", c.args);
    EXPECT_FALSE(answer.ok) << c.args.dump();
    // For a missing key only the mention of its name is checked, not the dispatcher's full
    // wording.
    if (c.message.starts_with("invalid args")) {
      EXPECT_NE(answer.error().find("appName"), std::string::npos) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.message) << c.args.dump();
    }
  }
  // A start that slipped through would be recorded with a delay; without this pause the count
  // could be read too early and look right.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(desk.calls(), before);
}

TEST_F(OpenWithTest, TheMenuListKeepsOnlyApplicationsInstalledHere) {
  // The default list names two apps of another desktop; only what resolves here stays, in order.
  auto answer = call("installed_open_with_apps",
                     {{"apps",
                       {"Topaz Photo", "Vorschau", "Affinity", "lumora-test-viewer", desk.record_script,
                        "/Applications/Topaz Gigapixel AI.app", tmp.file("Fotos/a.jpg"), ""}}});
  ASSERT_TRUE(answer.ok) << answer.error();
  // A desktop path from another system, a picture that is no program and an empty name drop out
  // along with the names that have no entry. "Vorschau" stays because it stands for the default
  // viewer.
  EXPECT_EQ(answer.value, Json({"Vorschau", "lumora-test-viewer", desk.record_script}));
  EXPECT_EQ(call("installed_open_with_apps", {{"apps", Json::array()}}).value, Json::array());
}

// The value is the number of watches ended, so having none is a success with 0 and not an error.
TEST_F(OpenWithTest, StoppingTheReturnOfAnApplicationWithoutWatchesEndsNone) {
  auto stopped = call("stop_editor_return", {{"appName", "Testbetrachter"}});
  ASSERT_TRUE(stopped.ok) << stopped.error();
  EXPECT_EQ(stopped.value, Json(0));
}

// The choice has three states: false never watches, true must find the application or fail, and an
// absent choice watches by name and quietly gives up when no entry matches.
TEST(EditorChoice, TakeBackIsAskedForOrFollowsTheUpscalers) {
  auto& desk = FakeDesktop::get();
  std::string topaz = desk.root + "/data/applications/topaz-gigapixel.desktop";
  std::string no_editor = "none";
  struct Case {
    std::string name;
    std::optional<bool> watch;
    std::string expected;  // the application path, "none", or the message
  } cases[] = {
      {"Testbetrachter", false, no_editor},
      {"Topaz Gigapixel AI", false, no_editor},
      {"Testbetrachter", true, desk.viewer_desktop},
      {"lumora-test-viewer", true, desk.viewer_desktop},
      {"Vorschau", true, desk.viewer_desktop},
      {desk.record_script, true, desk.record_script},
      {"Gibt es nicht", true,
       "Programm für die Rückübernahme nicht gefunden. Bitte unter Voreinstellungen → Öffnen mit über App "
       "hinzufügen die installierte Anwendung auswählen."},
      // Without a choice only the upscalers are watched, by their name in any letter case.
      {"Topaz Gigapixel AI", std::nullopt, topaz},
      {"TOPAZ GIGAPIXEL AI", std::nullopt, no_editor},  // watched, but no entry of that name
      {"Testbetrachter", std::nullopt, no_editor},
  };
  for (const auto& c : cases) {
    // Three outcomes come back: an error, a success without a path, or the path of the
    // application. The next line folds them into one text for comparison.
    auto editor = import::requested_editor_path(c.name, c.watch);
    std::string got = !editor ? editor.error_message() : editor->value_or(no_editor);
    EXPECT_EQ(got, c.expected) << c.name << " " << (c.watch ? (*c.watch ? "true" : "false") : "absent");
  }
}

// Stands in for the desktop's dialogs: it answers the application question with a set value and
// dismisses the file and folder dialogs.
class ScriptedChooser : public platform::DialogProvider {
 public:
  // Left empty it plays a dialog closed without a choice, which the command must answer with null.
  std::optional<std::string> answer;
  std::vector<std::string> titles;
  std::optional<std::string> choose_folder(const platform::FolderDialog&) override { return std::nullopt; }
  std::vector<std::string> open_files(const platform::OpenFilesDialog&) override { return {}; }
  std::optional<std::string> save_file(const platform::SaveFileDialog&) override { return std::nullopt; }
  std::optional<std::string> choose_application(const std::string& title) override {
    titles.push_back(title);
    return answer;
  }
};

TEST_F(OpenWithTest, ChoosingAnApplicationAnswersItsEntryOrNull) {
  // Without a dialog provider in the app the command fails with a message; null is kept for a
  // dialog that was dismissed.
  EXPECT_EQ(call("choose_open_with_app", Json::object()).error(), "Die App-Auswahl ist nicht verfügbar.");
  auto chooser = std::make_shared<ScriptedChooser>();
  app.manage<platform::DialogProvider>(chooser);
  EXPECT_TRUE(call("choose_open_with_app", Json::object()).value.is_null());
  // The byte FF is not valid UTF-8 and could not go into JSON text, so the answer holds the
  // replacement character U+FFFD, bytes EF BF BD, in its place.
  chooser->answer = std::string("/usr/share/applications/bild \xff.desktop");
  EXPECT_EQ(call("choose_open_with_app", Json::object()).value,
            Json("/usr/share/applications/bild \xEF\xBF\xBD.desktop"));
  // Two titles for three calls: the first call had no provider to ask.
  EXPECT_EQ(chooser->titles,
            (std::vector<std::string>{"App für ‚Öffnen mit‘ wählen", "App für ‚Öffnen mit‘ wählen"}));
}

}  // namespace
}  // namespace lumora::editing
