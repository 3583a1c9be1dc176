// The import job through the real dispatcher: what a folder walk records, the progress record and its
// events, refreshes, cancellation, refusals and the batches of the recording loop.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <fstream>

#include "import_support.h"

namespace lumora::import {
namespace {

using testing_support::ImportFixture;
namespace fs = std::filesystem;

class ImportJob : public ImportFixture {};

TEST_F(ImportJob, RecordsExactlyTheSupportedFilesOfATree) {
  std::set<std::string> expected;
  for (const char* name :
       {"a.jpg", "A.jpg", "Urlaub/IMG 1.JPG", "Urlaub/clip.MOV", "Musik/song.FLAC", "odd/100%.png",
        "odd/a_b.webp", "odd/back\\slash.gif", "zero.heic", "deep/x/y/z/track.mp3", "Grüße/ä.tiff"}) {
    expected.insert(put(name, std::string(name) == "zero.heic" ? "" : "x"));
  }
  for (const char* decoy :
       {"photo.jpe", "README", "photo.jpg.tmp", ".hidden.jpg", "._a.jpg", "__MACOSX/b.jpg", ".Trashes/c.jpg",
        ".thumbs/d.jpg", "Urlaub/.DS_Store", "excluded/e.jpg", "excluded/sub/f.jpg"}) {
    put(decoy);
  }
  fs::create_directories(dir.path() / "elsewhere");
  std::ofstream(dir.path() / "elsewhere" / "linked.jpg") << "x";
  fs::create_symlink(dir.path() / "elsewhere" / "linked.jpg", source / "link.jpg");
  fs::create_symlink(dir.path() / "elsewhere", source / "linked-folder");
  put(std::string("bad-\xff-name.jpg"));
  {
    auto db = connect();
    db::execute(db, "INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 0, 0)",
                (source / "excluded").string());
  }

  Json done = import_folder(source.string());
  EXPECT_EQ(asset_paths(), expected);
  EXPECT_EQ(done["running"], false);
  EXPECT_EQ(done["cancelled"], false);
  EXPECT_EQ(done["root"], source.string());
  EXPECT_EQ(done["imported"], expected.size());
  // The name that is not UTF-8 is left out and counted as skipped, with a note.
  EXPECT_EQ(done["skipped"], 1);
  EXPECT_EQ(done["failed"], 0);
  EXPECT_EQ(done["current_file"], nullptr);
  EXPECT_EQ(done["message"],
            "Import abgeschlossen: 11 neu, 0 unverändert, 0 Fehler; 11 Vorschauaufträge im "
            "Hintergrund · 1 Dateinamen ohne gültiges UTF-8 übersprungen");

  auto db = connect();
  auto root = db::query_int(db, "SELECT id FROM roots WHERE path=?1", source.string());
  ASSERT_TRUE(root);
  EXPECT_EQ(db::query_text(db, "SELECT display_name FROM roots WHERE id=?1", *root), "source");
  EXPECT_TRUE(db::query_int(db, "SELECT last_scan_at FROM roots WHERE id=?1", *root));
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE root_id IS NOT " + std::to_string(*root)), 0);
  EXPECT_EQ(db::query_text(db, "SELECT extension || '|' || filename FROM assets WHERE path LIKE '%clip.MOV'"),
            "mov|clip.MOV");
  // Top-level folders that received files stay catalogue folders; the others (hidden, excluded, a
  // folder link, folders with only decoys) do not.
  std::set<std::string> folders;
  db::Statement s(db, "SELECT path FROM catalog_folders");
  while (s.step()) folders.insert(s.text(0));
  std::set<std::string> expected_folders;
  for (const char* f : {"Urlaub", "Musik", "odd", "deep", "Grüße"})
    expected_folders.insert((source / f).string());
  EXPECT_EQ(folders, expected_folders);
}

TEST_F(ImportJob, ProgressEventsFollowTheirCadence) {
  for (int i = 0; i < 450; ++i) put("f/" + std::to_string(i) + ".png");
  put("only-text/readme.txt");
  Json done = import_folder(source.string());
  EXPECT_EQ(done["message"],
            "Import abgeschlossen: 450 neu, 0 unverändert, 0 Fehler; 450 Vorschauaufträge im "
            "Hintergrund");

  std::vector<std::string> messages;
  std::vector<std::uint64_t> recorded;
  for (const auto& e : progress_events()) {
    std::string m = e["message"];
    if (m.starts_with("Katalogisiere neue Dateien")) {
      recorded.push_back(e["processed"]);
      EXPECT_EQ(m, "Katalogisiere neue Dateien – " + e["processed"].dump() + " von 450");
    } else {
      messages.push_back(m);
    }
  }
  std::vector<std::uint64_t> expected_steps{1};
  for (std::uint64_t i = 3; i <= 450; i += 3) expected_steps.push_back(i);
  EXPECT_EQ(recorded, expected_steps);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Ordner wird durchsucht …", "Ordner angelegt – Dateien werden ermittelt …",
                          "Ermittle Dateien – 100 bisher gefunden", "Ermittle Dateien – 200 bisher gefunden",
                          "Ermittle Dateien – 300 bisher gefunden", "Ermittle Dateien – 400 bisher gefunden",
                          "450 Dateien gefunden", "450 neue Dateien; 0 bereits katalogisiert",
                          std::string(done["message"])}));
  EXPECT_GE(app.events_named("catalog-changed").size(), 3u);
  // The subfolder with only unsupported files was registered during the scan and removed at the end.
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders"), 1);
}

TEST_F(ImportJob, RefreshRecordsOnlyNewFilesAndUsesTheEnclosingRoot) {
  put("a.jpg");
  put("sub/b.jpg");
  import_folder(source.string());
  std::string added = put("sub/c.jpg");

  Json refreshed = import_folder((source / "sub").string(), true);
  EXPECT_EQ(refreshed["message"],
            "Import abgeschlossen: 1 neu, 1 unverändert, 0 Fehler; 1 Vorschauaufträge im "
            "Hintergrund");
  EXPECT_EQ(asset_paths().size(), 3u);
  auto db = connect();
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM roots"), 1);
  EXPECT_EQ(db::query_int(db, "SELECT root_id FROM assets WHERE path=?1", added),
            db::query_int(db, "SELECT id FROM roots WHERE path=?1", source.string()));

  // A new import of the subfolder makes it a root of its own.
  import_folder((source / "sub").string());
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM roots"), 2);

  // Everything known: nothing recorded, all counted as catalogued.
  Json again = import_folder(source.string(), true);
  EXPECT_EQ(again["message"],
            "Import abgeschlossen: 0 neu, 3 unverändert, 0 Fehler; 0 Vorschauaufträge im "
            "Hintergrund");
}

TEST_F(ImportJob, ARefreshOutsideEveryRootEndsWithTheImportError) {
  Json done = import_folder(source.string(), true);
  EXPECT_EQ(done["running"], false);
  EXPECT_EQ(done["message"], "Importfehler: Ordner liegt nicht in einem Source-Root");
  EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 0);
}

TEST_F(ImportJob, AnEmptyFolderFinishesWithZeros) {
  put("notes.txt");
  Json done = import_folder(source.string());
  EXPECT_EQ(done["message"],
            "Import abgeschlossen: 0 neu, 0 unverändert, 0 Fehler; 0 Vorschauaufträge im "
            "Hintergrund");
  for (const char* key : {"discovered", "imported", "skipped", "failed"}) EXPECT_EQ(done[key], 0) << key;
  // A missing folder still becomes a root and ends the same way.
  Json missing = import_folder((dir.path() / "gone").string());
  EXPECT_EQ(missing["message"], done["message"]);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 2);
}

TEST_F(ImportJob, ASecondStartWhileOneRunsIsRefused) {
  put("a.jpg");
  auto first = start(source.string());
  ASSERT_TRUE(first.ok) << first.error();
  Json before = progress();
  auto second = start((dir.path() / "other").string());
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.error(), "Es läuft bereits ein Import");
  EXPECT_EQ(progress()["root"], before["root"]);
  ASSERT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(30)));
  EXPECT_EQ(progress()["imported"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 1);
}

TEST_F(ImportJob, CancelDuringTheWalkKeepsTheRootAndRecordsNothing) {
  for (int i = 0; i < 50; ++i) put("sub/" + std::to_string(i) + ".jpg");
  auto started = start(source.string());
  ASSERT_TRUE(started.ok);
  ASSERT_TRUE(lumora::testing::call(dispatcher, app, "cancel_import").ok);
  ASSERT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(30)));
  Json done = progress();
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_EQ(done["running"], false);
  EXPECT_EQ(done["message"], "Import abgebrochen – bisherige Ergebnisse wurden gespeichert");
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roots WHERE last_scan_at IS NOT NULL"), 1);
  // The top-level folder registered by the scan is not removed after a cancel.
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders"), 1);
}

TEST_F(ImportJob, CancelDuringRecordingKeepsWhatWasRecorded) {
  for (int i = 0; i < 3000; ++i) put("many/" + std::to_string(i) + ".jpg");
  put("empty-sub/readme.txt");
  auto started = start(source.string());
  ASSERT_TRUE(started.ok);
  // Wait until the recording loop has begun, then cancel.
  for (int i = 0; i < 3000 && progress()["processed"] < 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(lumora::testing::call(dispatcher, app, "cancel_import").ok);
  ASSERT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60)));
  Json done = progress();
  EXPECT_EQ(done["cancelled"], true);
  EXPECT_EQ(done["message"], "Import abgebrochen – bisherige Ergebnisse wurden gespeichert");
  std::int64_t recorded = count("SELECT COUNT(*) FROM assets");
  EXPECT_GT(recorded, 0);
  EXPECT_LT(recorded, 3000);
  EXPECT_EQ(done["imported"], recorded);
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders WHERE path LIKE '%empty-sub'"), 1);

  // The next refresh completes the folder.
  Json refreshed = import_folder(source.string(), true);
  EXPECT_EQ(refreshed["imported"], 3000 - recorded);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 3000);
}

// Every write to an asset row is logged by triggers the test adds to the catalogue file.
void log_asset_writes(db::Connection& db) {
  db.exec(
      "CREATE TABLE asset_writes(kind TEXT);"
      "CREATE TRIGGER log_insert AFTER INSERT ON assets BEGIN INSERT INTO asset_writes VALUES('insert'); END;"
      "CREATE TRIGGER log_update AFTER UPDATE ON assets BEGIN INSERT INTO asset_writes VALUES('update'); END;"
      "CREATE TRIGGER log_audio AFTER UPDATE ON audio_metadata BEGIN INSERT INTO asset_writes "
      "VALUES('audio'); END;");
}

TEST_F(ImportJob, AnUnchangedReimportWritesNoAssetRow) {
  for (int i = 0; i < 20; ++i) put("p/" + std::to_string(i) + ".jpg");
  put("p/blank.png", "");
  import_folder(source.string());
  {
    // Stand in for the thumbnail runner: every asset has a current thumbnail.
    auto db = connect();
    std::string thumb = (dir.path() / "thumb.jpg").string();
    std::ofstream(thumb) << "jpeg";
    db::execute(db, "UPDATE assets SET thumb_path=?1, thumbnail_version=2", thumb);
    log_asset_writes(db);
  }
  Json again = import_folder(source.string());
  EXPECT_EQ(again["message"],
            "Import abgeschlossen: 0 neu, 21 unverändert, 0 Fehler; 0 Vorschauaufträge im "
            "Hintergrund");
  EXPECT_EQ(count("SELECT COUNT(*) FROM asset_writes"), 0);

  // A touched file is read again and gets a job without counting as new.
  fs::last_write_time(source / "p" / "3.jpg", fs::file_time_type::clock::now() + std::chrono::hours(1));
  Json touched = import_folder(source.string());
  EXPECT_EQ(touched["message"],
            "Import abgeschlossen: 0 neu, 20 unverändert, 0 Fehler; 1 Vorschauaufträge im "
            "Hintergrund");
}

// The data folder on a small file system that fills up during the import (root only: it mounts one).
class ImportOnAFullDisk : public ImportFixture {
 protected:
  void SetUp() override {
    data = dir.path() / "data";
    fs::create_directories(data);
    if (::mount("tmpfs", data.c_str(), "tmpfs", 0, "size=16m") != 0) GTEST_SKIP() << "no tmpfs: " << errno;
    mounted = true;
    ImportFixture::SetUp();
  }
  void TearDown() override {
    ImportFixture::TearDown();
    if (mounted) ::umount2(data.c_str(), MNT_DETACH);
  }
  fs::path data;
  bool mounted = false;
};

TEST_F(ImportOnAFullDisk, StopsWithAGermanMessageAndLeavesTheCatalogueWhole) {
  for (int i = 0; i < 1500; ++i) put("Fotos/Bild mit einem recht langen Namen " + std::to_string(i) + ".jpg");
  {
    // All but a little of the space goes to a file of the test's.
    std::ofstream filler(data / "filler", std::ios::binary);
    std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  fs::resize_file(data / "filler", fs::file_size(data / "filler") - 96 * 1024);
  Json done = import_folder(source.string());
  EXPECT_EQ(done["running"], false);
  EXPECT_EQ(
      done["message"],
      "Importfehler: Nicht genug Speicherplatz: Der Import wurde angehalten. Was bis dahin katalogisiert "
      "wurde, bleibt erhalten.");
  fs::remove(data / "filler");
  auto db = connect();
  EXPECT_EQ(db::query_text(db, "PRAGMA integrity_check"), "ok");
  EXPECT_LT(count("SELECT COUNT(*) FROM assets"), 1500);
  // The batch the disk refused was rolled back: only what the catalogue kept counts as imported.
  EXPECT_EQ(done["imported"], count("SELECT COUNT(*) FROM assets"));
  // With room again the same import finishes.
  Json again = import_folder(source.string());
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 1500) << again.dump();
}

}  // namespace
}  // namespace lumora::import
