// Files dropped from outside onto a folder of a source root: all of them move and are recorded, or
// none; nothing is ever overwritten.
#include <fcntl.h>
#include <gtest/gtest.h>

#include "core/json_text.h"
#include "import/dropped_files.h"
#include "import_support.h"
#include "platform/file_move.h"

namespace lumora::import {
namespace {

using testing_support::ImportFixture;
namespace fs = std::filesystem;

// A folder on another file system than the temp folder (/dev/shm where it is one), removed at the end.
struct ScratchOnOtherDevice {
  // mkdtemp replaces the six X in place, so pattern holds the real folder name once it returns.
  // path is set only when that folder's st_dev differs from the temp folder's; a failed call or an
  // equal device leaves it empty, and the tests that need a second file system skip themselves.
  ScratchOnOtherDevice() {
    std::string pattern = "/dev/shm/lumora-drop-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return;
    struct stat a {
    }, b{};
    if (::stat(pattern.c_str(), &a) == 0 && ::stat(fs::temp_directory_path().c_str(), &b) == 0 &&
        a.st_dev != b.st_dev)
      path = pattern;
    else
      fs::remove_all(pattern);
  }
  ~ScratchOnOtherDevice() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
  bool available() const { return !path.empty(); }
  std::string path;
};

// Each test starts with one root holding the catalogued drin/alt.jpg, an empty folder Ziel inside
// that root, and a folder Desktop outside it from which files are dropped.
class DroppedFiles : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so this one has to stop
    // by itself.
    if (HasFatalFailure()) return;
    put("drin/alt.jpg");
    import_folder(source.string());
    target = source / "Ziel";
    fs::create_directories(target);
    outside = dir.path() / "Desktop";
    fs::create_directories(outside / "a");
    fs::create_directories(outside / "b");
  }
  // The temporary stream closes at the end of its statement, so the four bytes are written out
  // before a command sees the file. The parent must be a or b, which SetUp created.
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

// good leads the sources in every case, so a command that checked and moved file by file would
// have taken it away before reaching the bad entry. The cases share these files, which is why good
// must still exist after each of them.
TEST_F(DroppedFiles, EveryRefusalComesBeforeAnythingMoves) {
  std::string good = drop("a/gut.jpg"), same_name = drop("b/gut.jpg"), text = drop("a/notiz.txt");
  std::string taken = drop("a/vorhanden.jpg");
  // Seven bytes, unlike the four of a dropped file, so the size check at the end shows whether the
  // existing file was overwritten.
  std::ofstream(target / "vorhanden.jpg") << "anderes";
  std::string catalogued = (source / "drin/alt.jpg").string();
  struct Case {
    Json sources;
    std::string folder;
    std::string error;
  };
  // The expected text also fixes which rule speaks first: good given twice clashes in its target
  // name too, but is reported as a duplicate. The two gut.jpg from a and b are different files,
  // and there the name message appears.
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

// Dropped from a stick or another disk: copied, checked and then removed at its source.
TEST_F(DroppedFiles, AFileFromAnotherFileSystemArrivesWithItsTimesAndIsRecorded) {
  ScratchOnOtherDevice other;
  if (!other.available()) GTEST_SKIP() << "no second file system for a cross-device move";
  std::string here = drop("a/hier.jpg");
  std::string there = other.path + "/dort.jpg";
  std::ofstream(there) << "bild von dort";
  // Index 0 is the access time and index 1 the modification time. They differ from each other and
  // from now, so a mix-up or a fresh timestamp would show. The 250 ns survive only if the move
  // keeps full precision; the catalogue stores whole seconds.
  struct timespec times[2] = {{1'600'000'000, 0}, {1'500'000'000, 250}};
  ASSERT_EQ(::utimensat(AT_FDCWD, there.c_str(), times, 0), 0);
  auto answer = run({here, there}, target.string());
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value.size(), 2u);
  std::string arrived = (target / "dort.jpg").string();
  EXPECT_EQ(answer.value[1]["old_path"], there);
  EXPECT_EQ(answer.value[1]["new_path"], arrived);
  EXPECT_FALSE(fs::exists(there));
  EXPECT_TRUE(fs::is_empty(other.path));  // no temporary file left on either side
  struct stat st {};
  ASSERT_EQ(::stat(arrived.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 13);
  EXPECT_EQ(st.st_mtim.tv_sec, 1'500'000'000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 250);
  auto db = connect();
  EXPECT_EQ(db::query_int(db, "SELECT modified_at FROM assets WHERE path=?1", arrived).value(),
            1'500'000'000);
  // directory_iterator promises no order, so the names are sorted first. Comparing the full list
  // also catches a leftover file beside the two arrivals.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(target)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"dort.jpg", "hier.jpg"}));
}

// The hook fails the step that removes the source of the second file. Undoing therefore means two
// things: first is moved back, and nothing of second may remain in the target, which has to be
// empty again.
TEST_F(DroppedFiles, WhenTheSecondOfThreeMovesFailsTheFirstGoesBackAndTheThirdStays) {
  ScratchOnOtherDevice other;
  if (!other.available()) GTEST_SKIP() << "no second file system for a cross-device move";
  // The second comes from the other file system, whose copy of it cannot be finished there.
  platform::set_copy_route_failure_hook(
      [](platform::CopyRouteStep step) { return step == platform::CopyRouteStep::RemoveSource ? EPERM : 0; });
  // The hook is set globally and would reach later tests. The destructor clears it even when an
  // ASSERT leaves the test early.
  struct Unhook {
    ~Unhook() { platform::set_copy_route_failure_hook(nullptr); }
  } unhook;
  std::string first = drop("a/erst.jpg"), third = drop("b/dritt.jpg");
  std::string second = other.path + "/zweit.jpg";
  std::ofstream(second) << "bild";
  std::int64_t rows = assets();
  auto answer = run({first, second, third}, target.string());
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(),
            "Verschieben fehlgeschlagen: Quelle konnte nicht entfernt werden: Operation not permitted");
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(second));
  EXPECT_TRUE(fs::exists(third));
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_EQ(assets(), rows);
}

TEST_F(DroppedFiles, ARecordingFailureHalfwayMovesAllBackAndLeavesNoRow) {
  {
    auto db = connect();
    // The trigger is part of the schema, so it also acts on the connection the command uses.
    // RAISE(ABORT) undoes only the failing insert, so a row already written for eins.jpg in the
    // same transaction goes only if the command rolls that back too.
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

namespace lumora::import {
namespace {

// The text a list of moves is answered with is the dump of their objects, whatever the paths hold;
// a path that is not UTF-8 arrives with its broken bytes replaced.
TEST(AssetFileMoveText, IsTheDumpOfTheMovesObjects) {
  // The paths cover quotes, a backslash, a tab, a control character, an emoji beyond 16 bits and
  // an empty string; the ids cover a negative and the largest 64-bit value.
  const std::vector<AssetFileMove> moves = {
      {1, "/a/b.jpg", "/c/b.jpg"},
      {-7, "/Fotos/Über \"Zitat\" \\ Tab\t.jpg", "/Fotos/\u00e4\u4e2d\U0001F600.jpg"},
      {INT64_MAX, "", "/\x01/steuer.jpg"},
  };
  JsonText out;
  out.begin_array();
  for (const auto& m : moves) write_json(out, m);
  out.end_array();
  Json expected = Json::array();
  for (const auto& m : moves) expected.push_back(m);
  EXPECT_EQ(prewritten_text(out.take()).value(), expected.dump());

  JsonText broken;
  // 0xff can never occur in UTF-8, and 0xc3 opens a two-byte sequence that the following dot does
  // not continue. Each is replaced alone by U+FFFD, bytes ef bf bd, and the dot stays.
  write_json(broken, {3, "/alt/\xff.jpg", "/neu/\xc3.jpg"});
  Json parsed = Json::parse(prewritten_text(broken.take()).value());
  EXPECT_EQ(parsed["old_path"], "/alt/\xef\xbf\xbd.jpg");
  EXPECT_EQ(parsed["new_path"], "/neu/\xef\xbf\xbd.jpg");
}

}  // namespace
}  // namespace lumora::import
