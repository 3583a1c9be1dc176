// Files dropped from outside onto a folder of a source root: all of them move and are recorded, or
// none; nothing is ever overwritten or copied.
#include <gtest/gtest.h>

#include "import_support.h"

namespace lumora::import {
namespace {

using testing_support::ImportFixture;
namespace fs = std::filesystem;

class DroppedFiles : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    if (HasFatalFailure()) return;
    put("drin/alt.jpg");
    import_folder(source.string());
    target = source / "Ziel";
    fs::create_directories(target);
    outside = dir.path() / "Desktop";
    fs::create_directories(outside / "a");
    fs::create_directories(outside / "b");
  }
  std::string drop(const std::string& relative) const {
    fs::path p = outside / relative;
    std::ofstream(p) << "bild";
    return p.string();
  }
  lumora::testing::Answer run(Json sources, const std::string& folder) {
    return lumora::testing::call(dispatcher, app, "move_external_files_to_folder",
                                 {{"sourcePaths", std::move(sources)}, {"targetFolder", folder}});
  }
  std::int64_t assets() const { return count("SELECT COUNT(*) FROM assets"); }

  fs::path target, outside;
};

TEST_F(DroppedFiles, MovedAndRecordedUnderTheRootInOrder) {
  std::string one = drop("a/eins.JPG"), two = drop("b/zwei.mp3");
  auto answer = run({one, two}, target.string());
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value.size(), 2u);
  auto db = connect();
  for (std::size_t i = 0; i < 2; ++i) {
    const Json& move = answer.value[i];
    EXPECT_EQ(move.begin().key(), "asset_id");
    std::string new_path = (target / fs::path(i == 0 ? one : two).filename()).string();
    EXPECT_EQ(move["old_path"], i == 0 ? one : two);
    EXPECT_EQ(move["new_path"], new_path);
    EXPECT_TRUE(fs::exists(new_path));
    EXPECT_EQ(
        db::query_int(db, "SELECT id FROM assets WHERE path=?1 AND root_id=(SELECT id FROM roots)", new_path),
        move["asset_id"].get<std::int64_t>());
  }
  EXPECT_FALSE(fs::exists(one));
  // Nothing to drop, nothing tested: not even the folder.
  auto nothing = run(Json::array(), (dir.path() / "nirgends").string());
  ASSERT_TRUE(nothing.ok) << nothing.error();
  EXPECT_EQ(nothing.value, Json::array());
}

TEST_F(DroppedFiles, EveryRefusalComesBeforeAnythingMoves) {
  std::string good = drop("a/gut.jpg"), same_name = drop("b/gut.jpg"), text = drop("a/notiz.txt");
  std::string taken = drop("a/vorhanden.jpg");
  std::ofstream(target / "vorhanden.jpg") << "anderes";
  std::string catalogued = (source / "drin/alt.jpg").string();
  struct Case {
    Json sources;
    std::string folder;
    std::string error;
  };
  const Case cases[] = {
      {{good},
       (dir.path() / "fehlt").string(),
       "Zielordner nicht gefunden: " + (dir.path() / "fehlt").string()},
      {{good}, outside.string(), "Ziel liegt nicht in einem Source-Root"},
      {{good, (outside / "a").string()}, target.string(), "Keine Bilddatei: " + (outside / "a").string()},
      {{good, (outside / "weg.jpg").string()},
       target.string(),
       "Keine Bilddatei: " + (outside / "weg.jpg").string()},
      {{good, text}, target.string(), "Nicht unterstütztes Bildformat: " + text},
      {{good, good}, target.string(), "Dasselbe Bild wurde mehrfach abgelegt"},
      {{good, catalogued},
       target.string(),
       "Ein abgelegtes Medium ist bereits im Katalog. Bitte zum Verschieben Medien aus dem Raster ziehen."},
      {{good, taken}, target.string(), "Zieldatei existiert bereits: " + (target / "vorhanden.jpg").string()},
      {{good, same_name}, target.string(), "Mehrere Medien hätten denselben Zielnamen"},
  };
  std::int64_t rows = assets();
  for (const auto& c : cases) {
    auto answer = run(c.sources, c.folder);
    EXPECT_FALSE(answer.ok) << c.sources.dump();
    EXPECT_EQ(answer.error(), c.error) << c.sources.dump();
    EXPECT_TRUE(fs::exists(good));
  }
  EXPECT_EQ(assets(), rows);
  EXPECT_EQ(fs::file_size(target / "vorhanden.jpg"), 7u);
}

TEST_F(DroppedFiles, AMoveToAnotherFileSystemFailsAndPutsTheEarlierFilesBack) {
  fs::path shm = "/dev/shm";
  struct stat a {
  }, b{};
  if (::stat(shm.c_str(), &a) != 0 || ::stat(dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system for a cross-device move";
  std::string other = (shm / "lumora-test-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(other.data()));
  struct Cleanup {
    std::string dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{other};
  std::string first = drop("a/erst.jpg"), third = drop("b/dritt.jpg");
  std::string second = other + "/zweit.jpg";
  std::ofstream(second) << "bild";
  std::int64_t rows = assets();
  auto answer = run({first, second, third}, target.string());
  ASSERT_FALSE(answer.ok);
  EXPECT_TRUE(answer.error().starts_with("Verschieben fehlgeschlagen: ")) << answer.error();
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(fs::exists(third));
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(assets(), rows);
}

TEST_F(DroppedFiles, ARecordingFailureHalfwayMovesAllBackAndLeavesNoRow) {
  {
    auto db = connect();
    db.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON assets WHEN NEW.filename='zwei.jpg' "
        "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  }
  std::string one = drop("a/eins.jpg"), two = drop("a/zwei.jpg"), three = drop("b/drei.jpg");
  std::int64_t rows = assets();
  auto answer = run({one, two, three}, target.string());
  EXPECT_EQ(answer.error(), "gesperrt");
  for (const auto& f : {one, two, three}) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(assets(), rows);
}

}  // namespace
}  // namespace lumora::import
