// What each menu id does: events to every window, DOM events in the main window only, help pages
// through the opener, and the alert when a page cannot be opened.
#include <gtest/gtest.h>

#include <filesystem>

#include "catalog/catalog_state.h"
#include "platform/opener.h"
#include "shell/app_menu.h"
#include "shell/menu_events.h"
#include "testing/temp_dir.h"
#include "window_test_runtime.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;

// The URI is recorded before the failure is returned, so an attempt that fails is still counted.
// Tests set failure to play a desktop without a browser.
class RecordingOpener : public platform::UriOpener {
 public:
  Status open_uri(const std::string& uri) override {
    uris.push_back(uri);
    if (failure) return Error(*failure);
    return success();
  }
  std::vector<std::string> uris;
  std::optional<std::string> failure;
};

// Unlike the opener, this records nothing when it refuses, so pages holds only those that were
// really shown.
class RecordingPageWindows : public platform::PageWindows {
 public:
  Status show_page(const std::string& file_uri, const std::string& title) override {
    if (refuse) return Error("no page window");
    pages.emplace_back(file_uri, title);
    return success();
  }
  std::vector<std::pair<std::string, std::string>> pages;
  bool refuse = false;
};

class MenuEventsTest : public ::testing::Test {
 protected:
  // The catalogue is left closed here on purpose: a test calls initialize() when it needs the open
  // state. Two windows exist, so that a script sent to the wrong one can be told apart.
  MenuEventsTest()
      : app(runtime::AppPaths{dir.file("data"), dir.file("data"), dir.file("data"), dir.file("app")}) {
    app.manage<platform::UriOpener>(opener);
    app.open_window("main");
    app.open_window("viewer");
  }
  // Handing over the catalogue state is all that counts as opening the catalogue for the menu
  // handler. Until then it lets only "uninstall" through.
  void initialize() { app.manage(CatalogState::for_app_data_dir(dir.file("data"))); }
  // The page is only a stub, because the handler needs the file to exist and the opener here never
  // reads it.
  void ship(const std::string& page) {
    dir.write("app/resources/" + page, "<!DOCTYPE html><title>x</title>");
  }

  // dir must stay declared before app, whose paths are built from it. opener may follow app,
  // because it is only used in the constructor body, when all members exist.
  lumora::testing::TempDir dir;
  lumora::testing::WindowTestRuntime app;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
};

// The page listens for these event names, so the scripts are compared character by character.
constexpr std::string_view kReplace = "window.dispatchEvent(new Event('lumora:replace-catalog'))";
constexpr std::string_view kAdd = "window.dispatchEvent(new Event('lumora:add-catalog'))";

// Exactly one of event, script and page is filled in each row. The tests read an empty field as
// "this must not happen".
struct Case {
  std::string_view id;
  std::string_view event;   // application event, or empty
  std::string_view script;  // script in the main window, or empty
  std::string_view page;    // help page, or empty
};

// Three tests share this table. A new menu item needs a row here, or the check of the menu bar
// against the handler fails.
constexpr Case kCases[] = {
    {"uninstall", "uninstall", {}, {}},
    {"open_preferences", "open-preferences", {}, {}},
    {"trackloom_pair", "trackloom-pair", {}, {}},
    {"trackloom_pull", "trackloom-pull", {}, {}},
    {"trackloom_publish", "trackloom-publish", {}, {}},
    {"trackloom_unpair", "trackloom-unpair", {}, {}},
    {"server_analyses", "toggle-server-analyses", {}, {}},
    {"select_crop", "select-crop", {}, {}},
    {"iphone_download_selection", "iphone-download-selection", {}, {}},
    {"iphone_delete_selection", "iphone-delete-selection", {}, {}},
    {"import_external_audio_analysis", "import-external-audio-analysis", {}, {}},
    {"export_collection", "export-collection", {}, {}},
    {"export_collection_slideshow", "export-collection-slideshow", {}, {}},
    {"import_collection", "import-collection", {}, {}},
    {"import_slideshow", "import-slideshow", {}, {}},
    {"save_catalog", "save-catalog", {}, {}},
    {"save_catalog_as", "save-catalog-as", {}, {}},
    {"reveal_catalog", "reveal-catalog", {}, {}},
    {"new_catalog", "new-catalog", {}, {}},
    {"replace_catalog", {}, kReplace, {}},
    {"open_catalog_backup", "open-catalog-backup", {}, {}},
    {"compare_catalog_backup", "compare-catalog-backup", {}, {}},
    {"add_catalog", {}, kAdd, {}},
    {"show_shortcuts", {}, {}, "Shortcuts.html"},
    {"show_getting_started", {}, {}, "Erste-Schritte.html"},
    {"show_manual", {}, {}, "Handbuch.html"},
    {"show_ffmpeg_instructions", {}, {}, "FFmpeg-Installation.html"},
    // Known to the handler, though not in the menu.
    {"open_import_folder", "open-import-folder", {}, {}},
    {"refresh_active_folder", "refresh-active-folder", {}, {}},
    {"remove_active_folder", "remove-active-folder", {}, {}},
};

TEST_F(MenuEventsTest, EachIdHasItsOneActionOnceTheCatalogueIsOpen) {
  initialize();
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.id));
    if (!c.page.empty()) ship(std::string(c.page));
    // Events can be cleared between cases, but scripts and opened pages pile up. Those are
    // therefore compared with their count from before the call.
    app.clear_events();
    auto scripts_before = app.scripts().size();
    auto opened_before = opener->uris.size();

    handle_menu_event(app, c.id);

    auto events = app.events();
    if (c.event.empty()) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].event, c.event);
      // The label names the one window an event is meant for, and an empty label means no window
      // in particular.
      EXPECT_EQ(events[0].window_label, "") << "an event goes to every window";
      EXPECT_TRUE(events[0].payload.is_null());
    }
    auto scripts = app.scripts();
    if (c.script.empty()) {
      EXPECT_EQ(scripts.size(), scripts_before);
    } else {
      ASSERT_EQ(scripts.size(), scripts_before + 1);
      // The viewer window is open as well, so this shows that the script goes to the main window
      // alone.
      EXPECT_EQ(scripts.back().first, "main");
      EXPECT_EQ(scripts.back().second, c.script);
    }
    if (c.page.empty()) {
      EXPECT_EQ(opener->uris.size(), opened_before);
    } else {
      ASSERT_EQ(opener->uris.size(), opened_before + 1);
      EXPECT_EQ(opener->uris.back(), "file://" + dir.file("app") + "/resources/" + std::string(c.page));
    }
  }
  // Checked once after the loop, since alerts add up and a single one from any case would still be
  // here.
  EXPECT_TRUE(app.alerts().empty());
}

TEST_F(MenuEventsTest, EveryOwnItemOfTheMenuBarHasAnAction) {
  framework::AppConfig config;
  config.product_name = "Lumora";
  auto bar = build_app_menu(config);
  std::set<std::string_view> handled;
  for (const auto& c : kCases) handled.insert(c.id);
  std::size_t own = 0;
  for (const auto& menu : bar.menus) {
    for (const auto& item : menu.items) {
      // Separators and standard items such as copy or quit do not go through the handler, so only
      // the application's own entries are counted.
      if (item.kind != runtime::MenuItemKind::action && item.kind != runtime::MenuItemKind::check) continue;
      ++own;
      // This covers one direction, from the menu to the table. The count after the loop covers the
      // other, so that a row without a menu item cannot slip in unnoticed.
      EXPECT_TRUE(handled.count(item.id)) << item.id;
    }
  }
  // The three folder actions the window answers have no menu item.
  EXPECT_EQ(own + 3, handled.size());
}

TEST_F(MenuEventsTest, BeforeInitializeAppOnlyUninstallGetsThrough) {
  for (const auto& c : kCases) {
    // The pages are put in place so that an empty opener list can only come from the closed
    // catalogue and not from a missing file.
    if (!c.page.empty()) ship(std::string(c.page));
    handle_menu_event(app, c.id);
  }
  auto events = app.events();
  // Every id in the table was sent, and just one event came of it.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "uninstall");
  EXPECT_TRUE(events[0].payload.is_null());
  EXPECT_TRUE(app.scripts().empty());
  EXPECT_TRUE(opener->uris.empty());
  EXPECT_TRUE(app.alerts().empty());

  // Nothing was queued: opening the catalogue later does not replay the ignored choices.
  initialize();
  handle_menu_event(app, "new_catalog");
  // The two events are the earlier "uninstall" and the new choice. A replay of the ignored ids
  // would make the list longer.
  ASSERT_EQ(app.events().size(), 2u);
  EXPECT_EQ(app.events()[1].event, "new-catalog");
}

TEST_F(MenuEventsTest, UnknownAndNearlyMatchingIdsAreIgnored) {
  initialize();
  // Ids are matched exactly: letter case, blanks at either end, or a hyphen in place of an
  // underscore make an id unknown. Event names and page names are no ids either.
  for (std::string_view id : {"", "New_catalog", "new_catalog ", " uninstall", "Uninstall", "new-catalog",
                              "server-analyses", "about", "quit", "show_manual.html"}) {
    handle_menu_event(app, id);
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_TRUE(app.scripts().empty());
  EXPECT_TRUE(opener->uris.empty());
  EXPECT_TRUE(app.alerts().empty());
}

TEST_F(MenuEventsTest, DomEventsNeedTheMainWindow) {
  initialize();
  // A second runtime is needed because the fixture's own already has a main window. It gets an
  // open catalogue too, so the silence below comes only from the missing window.
  lumora::testing::WindowTestRuntime viewer_only(app.paths());
  viewer_only.manage(CatalogState::for_app_data_dir(dir.file("data")));
  viewer_only.open_window("viewer");
  handle_menu_event(viewer_only, "replace_catalog");
  handle_menu_event(viewer_only, "add_catalog");
  EXPECT_TRUE(viewer_only.scripts().empty()) << "the viewer window never gets the DOM event";
  EXPECT_TRUE(viewer_only.events().empty()) << "and no application event stands in for it";
}

TEST_F(MenuEventsTest, MissingHelpPageRaisesTheCriticalAlertAndOpensNothing) {
  initialize();
  struct Missing {
    std::string_view id;
    std::string_view page;
    std::string_view title;
  };
  // The order matters, since the alerts are compared with this table by index.
  constexpr Missing kMissing[] = {
      {"show_shortcuts", "Shortcuts.html", "Shortcuts konnten nicht geöffnet werden"},
      {"show_getting_started", "Erste-Schritte.html", "Erste Schritte konnten nicht geöffnet werden"},
      {"show_manual", "Handbuch.html", "Handbuch konnte nicht geöffnet werden"},
      {"show_ffmpeg_instructions", "FFmpeg-Installation.html", "Anleitung konnte nicht geöffnet werden"},
  };
  // A folder where the page should be is no page either.
  fs::create_directories(dir.file("app/resources/Handbuch.html"));
  for (const auto& m : kMissing) handle_menu_event(app, m.id);

  auto alerts = app.alerts();
  // ASSERT guards the loop, which uses the alert index to read the table.
  ASSERT_EQ(alerts.size(), std::size(kMissing));
  for (std::size_t i = 0; i < alerts.size(); ++i) {
    EXPECT_EQ(alerts[i].level, runtime::MessageLevel::error);
    EXPECT_EQ(alerts[i].message, kMissing[i].title);
    // The text gives the plain path and not the file URI, so the reader can look for the file
    // directly.
    EXPECT_EQ(alerts[i].informative,
              "HTML-Datei fehlt: " + dir.file("app") + "/resources/" + std::string(kMissing[i].page));
  }
  EXPECT_TRUE(opener->uris.empty());
  EXPECT_TRUE(app.events().empty());
}

TEST_F(MenuEventsTest, WithoutABrowserThePageOpensInAWindowOfItsOwn) {
  initialize();
  ship("Erste-Schritte.html");
  auto windows = std::make_shared<RecordingPageWindows>();
  app.manage<platform::PageWindows>(windows);
  // The page exists and only the opener fails. That leads to the page window, whereas a missing
  // file leads straight to the alert.
  opener->failure = "Kein Programm zum Öffnen gefunden (xdg-open: 3)";
  handle_menu_event(app, "show_getting_started");
  EXPECT_TRUE(app.alerts().empty());
  ASSERT_EQ(windows->pages.size(), 1u);
  // The window gets the same file URI that the opener was given.
  EXPECT_EQ(windows->pages[0].first, "file://" + dir.file("app") + "/resources/Erste-Schritte.html");
  EXPECT_EQ(windows->pages[0].second, "Lumora – Erste Schritte");

  // Only when no window can be made either, the alert says why, in words.
  windows->refuse = true;
  // A different page is used now, so the alert title shows which of the two requests it belongs
  // to.
  ship("Handbuch.html");
  handle_menu_event(app, "show_manual");
  // Exactly one alert: the first page, which found a window, must not have left one behind.
  ASSERT_EQ(app.alerts().size(), 1u);
  EXPECT_EQ(app.alerts()[0].message, "Handbuch konnte nicht geöffnet werden");
  // The opener's reason is quoted inside the sentence, while the page window's own error text does
  // not reach the user.
  EXPECT_EQ(app.alerts()[0].informative,
            "Die Hilfeseite konnte nicht gezeigt werden: Es ist kein Webbrowser eingerichtet (Kein Programm "
            "zum Öffnen gefunden (xdg-open: 3)), und ein eigenes Fenster ließ sich nicht öffnen.");
}

TEST_F(MenuEventsTest, PagePathIsEscapedInTheUri) {
  // A resource folder with a blank, an umlaut and a '#' must still name the file, not a fragment.
  lumora::testing::WindowTestRuntime odd(
      runtime::AppPaths{dir.file("data"), dir.file("data"), dir.file("data"), dir.file("Mein Ordnér #1")});
  // The runtime is new but shares the fixture's opener, so the list read below starts empty only
  // because nothing was opened before.
  odd.manage<platform::UriOpener>(opener);
  odd.manage(CatalogState::for_app_data_dir(dir.file("data")));
  // The file is written under its real name. Escaping belongs to the URI alone.
  dir.write("Mein Ordnér #1/resources/Shortcuts.html", "<!DOCTYPE html>");
  handle_menu_event(odd, "show_shortcuts");
  ASSERT_EQ(opener->uris.size(), 1u);
  // The blank becomes %20, é becomes its two UTF-8 bytes %C3%A9, and "#1" becomes "%231", which is
  // %23 followed by the digit. Slashes stay as they are.
  EXPECT_EQ(opener->uris[0],
            "file://" + dir.path().string() + "/Mein%20Ordn%C3%A9r%20%231/resources/Shortcuts.html");
  EXPECT_TRUE(odd.alerts().empty());
}

}  // namespace
}  // namespace lumora::shell
