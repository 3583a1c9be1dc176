// The import's thumbnail phase: after the recording, its jobs go to the thumbnail runner with the
// import's labels, on the thumbnail progress record.
#include <vips/vips8>

#include <algorithm>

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

}  // namespace
}  // namespace lumora::import
