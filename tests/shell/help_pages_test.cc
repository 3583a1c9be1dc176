// The help pages as shipped: present, German, linking only to each other, and opened from the menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "catalog/catalog_state.h"
#include "core/utf8.h"
#include "platform/opener.h"
#include "shell/menu_events.h"
#include "testing/temp_dir.h"
#include "window_test_runtime.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;

// The folder comes from LUMORA_SOURCE_DIR. Without that variable the path is relative, so the
// tests then find the pages only when they run from the source root.
fs::path shipped_folder() {
  const char* source = std::getenv("LUMORA_SOURCE_DIR");
  return fs::path(source ? source : ".") / "resources" / "help";
}

// Binary mode keeps the bytes as shipped, which the UTF-8 and doctype checks depend on. A file
// that cannot be opened reads as an empty string, so the searches for required text fail on it.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

constexpr const char* kPages[] = {"Handbuch.html", "Shortcuts.html", "Erste-Schritte.html",
                                  "FFmpeg-Installation.html"};

TEST(HelpPagesTest, EveryPageIsGermanHtmlWhoseLinksResolve) {
  for (const char* page : kPages) {
    SCOPED_TRACE(page);
    auto path = shipped_folder() / page;
    // ASSERT ends the whole test at the first missing page, since the checks below would only
    // repeat that failure on an empty string.
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    std::string html = read(path);
    // With start position 0, rfind can match only at the very beginning, so a blank or a byte
    // order mark before the doctype fails.
    EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(html.find("<html lang=\"de\">"), std::string::npos);
    EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_TRUE(is_valid_utf8(html));
    EXPECT_NE(html.find("<title>"), std::string::npos);
    // Local links and the style sheet must be files that ship with the pages; nothing is fetched.
    std::regex link(R"((?:href|src)="([^"]*)\")");
    // Each match is one href or src attribute, and group 1 is the value between its quotes.
    for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator(); ++it) {
      std::string target = (*it)[1];
      // A colon marks a scheme, as in "https:" or "mailto:", so forbidding the character rules
      // them all out at once.
      EXPECT_EQ(target.find(':'), std::string::npos) << "no remote or scheme link: " << target;
      // The fragment is cut off before the lookup: "Handbuch.html#suche" is checked as
      // "Handbuch.html". Without a '#', find returns npos and substr keeps the whole target.
      EXPECT_TRUE(fs::is_regular_file(shipped_folder() / target.substr(0, target.find('#')))) << target;
    }
  }
}

TEST(HelpPagesTest, FfmpegPageTellsHowToInstallAndWhereToChooseTheFolder) {
  std::string html = read(shipped_folder() / "FFmpeg-Installation.html");
  for (const char* needle : {"sudo apt install ffmpeg", "ffprobe -version", "FFmpeg-Ordner auswählen …"}) {
    EXPECT_NE(html.find(needle), std::string::npos) << needle;
  }
}

TEST(HelpPagesTest, ShippedPagesOpenFromTheHelpMenu) {
  lumora::testing::TempDir dir;
  fs::create_directories(dir.path() / "resources");
  // The pages are copied flat into "resources", without the "help" level of the source tree,
  // because that is where the URIs below expect them.
  for (const auto& entry : fs::directory_iterator(shipped_folder())) {
    fs::copy_file(entry.path(), dir.path() / "resources" / entry.path().filename());
  }
  struct Opener : platform::UriOpener {
    Status open_uri(const std::string& uri) override {
      uris.push_back(uri);
      return success();
    }
    std::vector<std::string> uris;
  };
  auto opener = std::make_shared<Opener>();
  // The fourth path is the root under which the handler looks for "resources", so it has to be the
  // folder that received the copies.
  lumora::testing::WindowTestRuntime app(
      runtime::AppPaths{dir.file("data"), dir.file("data"), dir.file("data"), dir.path().string()});
  app.manage<platform::UriOpener>(opener);
  app.manage(CatalogState::for_app_data_dir(dir.file("data")));
  // The order of these ids fixes the indexes checked below: the manual is URI 0 and the FFmpeg
  // page is URI 3.
  for (const char* id :
       {"show_manual", "show_shortcuts", "show_getting_started", "show_ffmpeg_instructions"}) {
    handle_menu_event(app, id);
  }
  EXPECT_TRUE(app.alerts().empty());
  ASSERT_EQ(opener->uris.size(), 4u);
  EXPECT_EQ(opener->uris[0], "file://" + dir.file("resources/Handbuch.html"));
  EXPECT_EQ(opener->uris[3], "file://" + dir.file("resources/FFmpeg-Installation.html"));
}

}  // namespace
}  // namespace lumora::shell
