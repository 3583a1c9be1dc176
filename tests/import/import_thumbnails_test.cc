// The import's thumbnail phase: after the recording, its jobs go to the thumbnail runner with the
// import's labels, on the thumbnail progress record.
#include <vips/vips8>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "import/import_support.h"
#include "media/image_input.h"

namespace lumora::import {
namespace {

using namespace testing_support;

class ImportThumbnailsTest : public ImportFixture {};

TEST_F(ImportThumbnailsTest, NewFilesGetThumbnailsAfterTheImportHasEnded) {
  media::ensure_image_library();
  for (const char* name : {"a.jpg", "b/c.png"}) {
    fs::path p = source / name;
    fs::create_directories(p.parent_path());
    vips::VImage::black(900, 300, vips::VImage::option()->set("bands", 3)).write_to_file(p.c_str());
  }
  put("kaputt.jpg", "kein Bild");

  Json done = import_folder(source.string());
  EXPECT_EQ(done["message"],
            "Import abgeschlossen: 3 neu, 0 unverändert, 0 Fehler; 3 Vorschauaufträge im Hintergrund");
  auto thumbnails = lumora::testing::call(dispatcher, app, "thumbnail_progress");
  ASSERT_TRUE(thumbnails.ok);
  EXPECT_EQ(thumbnails.value["message"], "Vorschaubilder fertig: 2 erzeugt, 1 Fehler");
  EXPECT_EQ(thumbnails.value["running"], false);
  std::vector<std::string> messages;
  for (const auto& e : app.events_named("thumbnail-progress")) messages.push_back(e.payload["message"]);
  // The record is reset to "Bereit" before the runner's first count.
  auto first =
      std::find(messages.begin(), messages.end(), "Erzeuge Raster- und PSD-Viewer-Vorschauen – 0 von 3");
  ASSERT_NE(first, messages.end());
  ASSERT_NE(first, messages.begin());
  EXPECT_EQ(*(first - 1), "Bereit");
  EXPECT_EQ(count("SELECT count(*) FROM assets WHERE thumb_path IS NOT NULL AND width=900 AND height=300"),
            2);
  EXPECT_EQ(count("SELECT count(*) FROM thumbnail_failures"), 1);

  // A second import asks again for the file without a thumbnail; its remembered failure keeps it
  // from being rendered again.
  Json again = import_folder(source.string());
  EXPECT_EQ(again["message"],
            "Import abgeschlossen: 0 neu, 2 unverändert, 0 Fehler; 1 Vorschauaufträge im Hintergrund");
  thumbnails = lumora::testing::call(dispatcher, app, "thumbnail_progress");
  EXPECT_EQ(thumbnails.value["message"],
            "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich");
}

// Films made by ffmpeg, then cut short or with every 97th byte changed, and an empty photo: the films
// end the import and get a stored failure, so the clean-up lists show them with the error; the empty
// file is never rendered and is listed among the empty ones.
TEST_F(ImportThumbnailsTest, BrokenFilesAreListedWithTheirFailure) {
  auto film = [&](const std::string& name) {
    std::string path = (source / name).string();
    fs::create_directories(source);
    EXPECT_EQ(
        std::system(
            ("ffmpeg -v error -y -f lavfi -i testsrc=s=320x240:d=2 -pix_fmt yuv420p '" + path + "'").c_str()),
        0);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string mp4 = film("ganz.mp4");
  put("kurz.mp4", mp4.substr(0, mp4.size() / 3));
  std::string mov = film("ganz.mov");
  for (std::size_t i = 0; i < mov.size(); i += 97) mov[i] = static_cast<char>(mov[i] ^ 0x5a);
  put("mutiert.mov", mov);
  put("leer.jpg", "");
  fs::remove(source / "ganz.mp4");
  fs::remove(source / "ganz.mov");

  Json done = import_folder(source.string());
  EXPECT_EQ(done["message"],
            "Import abgeschlossen: 3 neu, 0 unverändert, 0 Fehler; 3 Vorschauaufträge im Hintergrund");
  auto failures = lumora::testing::call(dispatcher, app, "catalog_cleanup", {{"kind", "failures"}});
  ASSERT_TRUE(failures.ok) << failures.error();
  std::vector<std::string> errors = failures.value["errors"];
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                (source / "kurz.mp4").string() + "\nffmpeg konnte keine Video-Vorschau erzeugen",
                (source / "mutiert.mov").string() + "\nffmpeg konnte keine Video-Vorschau erzeugen"}));
  auto empty = lumora::testing::call(dispatcher, app, "catalog_cleanup", {{"kind", "empty"}});
  EXPECT_EQ(empty.value["assetIds"].size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets a JOIN thumbnail_failures f ON f.asset_id=a.id WHERE "
                  "a.filename='leer.jpg'"),
            0);
}

}  // namespace
}  // namespace lumora::import
