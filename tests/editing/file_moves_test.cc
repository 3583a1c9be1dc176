// Moving one file into a source folder with a choice for a taken name, through the dispatcher: files
// dropped from outside and catalogued files, what each choice does on disk and in the catalogue, and
// that a failure leaves both as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "import/import_support.h"

namespace lumora::editing {
namespace {

using import::testing_support::ImportFixture;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing with real content also shows
// that the file exists.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test a source folder with two catalogued files, one already in the target folder and
// one elsewhere, plus a folder outside the source for dropped files.
class FileMoves : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    // A fatal failure in the base leaves just the base's SetUp(), so it has to be checked here
    // before its folders are used.
    if (HasFatalFailure()) return;
    taken = put("Ziel/bild.jpg", "bisher");
    catalogued = put("Alt/foto.jpg", "foto");
    // Runs after both files are written, so that each has a row.
    import_folder(source.string());
    target = (source / "Ziel").string();
    outside = dir.path() / "Desktop";
    fs::create_directories(outside);
  }
  // Writes anew each time, so a name can be dropped again after an earlier case moved it away.
  std::string drop(const std::string& name, const std::string& content = "neu") const {
    fs::path p = outside / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // A file from outside is given by path with a null id, a catalogued one by id with a null path.
  // Taking Json by value lets a test pass either.
  lumora::testing::Answer move(Json asset_id, Json source_path, const std::string& folder,
                               const std::string& action) {
    return lumora::testing::call(dispatcher, app, "move_file_to_folder_resolved",
                                 {{"assetId", std::move(asset_id)},
                                  {"sourcePath", std::move(source_path)},
                                  {"targetFolder", folder},
                                  {"action", action}});
  }
  // Gives -1 when no row has exactly this path, so tests compare with a real id or ask for more
  // than 0.
  std::int64_t id_of(const std::string& path) const {
    auto db = connect();
    return db::query_int(db, "SELECT id FROM assets WHERE path=?1", path).value_or(-1);
  }
  std::vector<std::string> names_in(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string taken, catalogued, target;
  fs::path outside;
};

TEST_F(FileMoves, AnOutsideFileWithAFreeNameMovesAndIsRecorded) {
  std::string file = drop("neu.jpg");
  auto answer = move(nullptr, file, target, "ask");
  ASSERT_TRUE(answer.ok) << answer.error();
  std::string destination = target + "/neu.jpg";
  const Json& r = answer.value;
  // The keys are compared in the order they come, so the test fixes the order in the answer as
  // well as the set.
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"conflict", "source", "destination", "moved", "replaced"}));
  EXPECT_FALSE(r["conflict"].get<bool>());
  EXPECT_EQ(r["destination"], destination);
  EXPECT_EQ(r["moved"]["old_path"], file);
  EXPECT_EQ(r["moved"]["new_path"], destination);
  // The id in the answer has to be that of the row now found at the new path.
  EXPECT_EQ(r["moved"]["asset_id"].get<std::int64_t>(), id_of(destination));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(read(destination), "neu");
}

TEST_F(FileMoves, EachChoiceForATakenName) {
  struct Case {
    std::string action;
    bool conflict;
    std::string moved_to;  // empty: nothing moved
    std::string at_taken;  // content at the taken name afterwards
    bool replaced;
  };
  // The order matters, as the cases share one folder: "replace" comes last because the others
  // expect the old content at the taken name. "ask" alone reports a conflict; "skip" leaves the
  // file without one.
  const Case cases[] = {
      {"ask", true, "", "bisher", false},
      {"skip", false, "", "bisher", false},
      {"keep_both", false, "bild (1).jpg", "bisher", false},
      {"replace", false, "bild.jpg", "neu", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    std::string file = drop("bild.jpg");
    std::int64_t before = id_of(taken);
    auto answer = move(nullptr, file, target, c.action);
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_EQ(answer.value["conflict"].get<bool>(), c.conflict);
    EXPECT_EQ(answer.value["replaced"].get<bool>(), c.replaced);
    EXPECT_EQ(read(taken), c.at_taken);
    if (c.moved_to.empty()) {
      EXPECT_TRUE(answer.value["moved"].is_null());
      EXPECT_TRUE(fs::exists(file));
      // With nothing moved, the destination still names the taken path, so the caller can tell
      // what stood in the way.
      EXPECT_EQ(answer.value["destination"], taken);
      EXPECT_EQ(id_of(taken), before);
    } else {
      std::string destination = target + "/" + c.moved_to;
      EXPECT_EQ(answer.value["destination"], destination);
      EXPECT_FALSE(fs::exists(file));
      EXPECT_EQ(answer.value["moved"]["asset_id"].get<std::int64_t>(), id_of(destination));
    }
    // Clears what "ask" and "skip" left outside; after a move there is nothing to remove, which is
    // not an error here.
    fs::remove(file);
  }
  // The replaced file is gone for good, the one set aside with it too; the free name was used once.
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"bild (1).jpg", "bild.jpg"}));
  // One row for the original name and one for "bild (1).jpg": replacing added no second row for
  // the same path.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path LIKE '%/Ziel/%'"), 2);
}

TEST_F(FileMoves, ACataloguedFileKeepsItsRowAtTheNewPlace) {
  std::int64_t id = id_of(catalogued);
  auto answer = move(id, nullptr, target, "ask");
  ASSERT_TRUE(answer.ok) << answer.error();
  std::string destination = target + "/foto.jpg";
  EXPECT_EQ(answer.value["moved"]["asset_id"].get<std::int64_t>(), id);
  EXPECT_EQ(id_of(destination), id);
  EXPECT_FALSE(fs::exists(catalogued));
  auto db = connect();
  EXPECT_EQ(db::query_text(db, "SELECT filename FROM assets WHERE id=?1", id).value_or(""), "foto.jpg");

  // Back onto a name another catalogued file holds: replacing drops that file's row.
  std::ofstream(catalogued, std::ios::binary) << "anderes";
  import_folder(source.string(), true);
  std::int64_t other = id_of(catalogued);
  auto replaced = move(id, nullptr, (source / "Alt").string(), "replace");
  ASSERT_TRUE(replaced.ok) << replaced.error();
  EXPECT_TRUE(replaced.value["replaced"].get<bool>());
  // The moved file keeps its id through both moves, while the replaced file's row is deleted and
  // not merely given another path.
  EXPECT_EQ(id_of(catalogued), id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE id=" + std::to_string(other)), 0);
}

TEST_F(FileMoves, RefusalsChangeNothing) {
  std::string text = drop("notiz.txt");
  std::string known = catalogued;
  // A folder holds the name "Ordner.jpg" in the target, so a dropped file of that name meets
  // something that even "replace" may not remove.
  fs::create_directories(fs::path(target) / "Ordner.jpg");
  std::string folder_named = drop("Ordner.jpg");
  struct Case {
    Json asset_id, source_path;
    std::string folder, action, error;
  };
  // Each case breaks one rule and is otherwise in order, so the message shows which check refused
  // it. The drops run while the table is built, before the paths are noted.
  const Case cases[] = {
      {nullptr, drop("a.jpg"), target, "irgendwas", "Unbekannte Konfliktauswahl"},
      {nullptr, nullptr, target, "ask", "Quelldatei fehlt"},
      {nullptr, (outside / "weg.jpg").string(), target, "ask", "Quelldatei oder Zielordner nicht gefunden"},
      {nullptr, drop("b.jpg"), (dir.path() / "fehlt").string(), "ask",
       "Quelldatei oder Zielordner nicht gefunden"},
      {nullptr, drop("c.jpg"), outside.string(), "ask", "Ziel liegt nicht in einem Source-Root"},
      {nullptr, text, target, "ask", "Nicht unterstütztes Dateiformat"},
      {nullptr, known, target, "ask", "Datei ist bereits im Katalog. Bitte aus dem Raster verschieben."},
      {nullptr, folder_named, target, "replace",
       "Das Ziel ist keine reguläre Datei. Bitte überspringen oder beide behalten."},
  };
  auto paths = asset_paths();
  for (const auto& c : cases) {
    auto answer = move(c.asset_id, c.source_path, c.folder, c.action);
    ASSERT_FALSE(answer.ok) << c.error;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_EQ(asset_paths(), paths);
  EXPECT_TRUE(fs::exists(text));
  EXPECT_TRUE(fs::exists(folder_named));
  EXPECT_TRUE(fs::is_directory(fs::path(target) / "Ordner.jpg"));
}

TEST_F(FileMoves, AFailedRecordingPutsTheFileAndTheReplacedOneBack) {
  // A trigger that refuses new rows stands in for a catalogue that cannot be written.
  {
    auto db = connect();
    // The error text "voll" is what the test looks for in the answer, which shows that the failure
    // came from the trigger and not from an earlier check.
    db::execute(db, "CREATE TRIGGER refuse BEFORE INSERT ON assets BEGIN SELECT RAISE(ABORT, 'voll'); END");
  }
  std::string file = drop("bild.jpg");
  auto answer = move(nullptr, file, target, "replace");
  ASSERT_FALSE(answer.ok);
  EXPECT_NE(answer.error().find("voll"), std::string::npos) << answer.error();
  EXPECT_EQ(read(file), "neu");
  EXPECT_EQ(read(taken), "bisher");
  // A single name in the folder means that the file set aside during the replacement went back to
  // its name and left no temporary copy.
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"bild.jpg"}));
  EXPECT_GT(id_of(taken), 0);
}

TEST_F(FileMoves, KeepBothPassesOverNamesTakenOnDiskOrOnlyByACatalogueRow) {
  // "bild (1).jpg" stays on disk with a row, while "bild (2).jpg" soon has a row alone. A search
  // that looked at the disk only would choose (2); the right answer is (3).
  put("Ziel/bild (1).jpg", "eins");
  std::string row_only = put("Ziel/bild (2).jpg", "zwei");
  import_folder(source.string(), true);
  fs::remove(row_only);  // its row stays behind
  ASSERT_GT(id_of(row_only), 0);
  std::string file = drop("bild.jpg");
  auto answer = move(nullptr, file, target, "keep_both");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["destination"], target + "/bild (3).jpg");
  EXPECT_EQ(read(target + "/bild (3).jpg"), "neu");
}

TEST_F(FileMoves, AFailedCatalogueUpdateWhileReplacingPutsBothFilesBack) {
  std::string held = put("Ziel/foto.jpg", "gehalten");
  import_folder(source.string(), true);
  std::int64_t id = id_of(catalogued);
  {
    auto db = connect();
    // Fires when a path is updated, the step a catalogued file needs, so imports and other changes
    // are not affected. It is created after the import for the same reason.
    db::execute(
        db, "CREATE TRIGGER refuse BEFORE UPDATE OF path ON assets BEGIN SELECT RAISE(ABORT, 'voll'); END");
  }
  auto answer = move(id, nullptr, target, "replace");
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "voll");
  // Both files were displaced by the time the update failed: the moved one has to return to its
  // folder and the replaced one to its name, with both rows as before.
  EXPECT_EQ(read(catalogued), "foto");
  EXPECT_EQ(read(held), "gehalten");
  EXPECT_EQ(names_in(target), (std::vector<std::string>{"bild.jpg", "foto.jpg"}));
  EXPECT_EQ(id_of(catalogued), id);
  EXPECT_GT(id_of(held), 0);
}

TEST_F(FileMoves, AFileAlreadyInTheFolderStaysWhereItIsAlsoThroughALinkToTheFolder) {
  // The link lies within the source folder and leads to the same target, so the folder's text
  // differs although the file would land on itself.
  fs::create_directory_symlink(target, source / "Verweis");
  std::int64_t id = id_of(taken);
  // "replace" is the harshest choice to test: treating the file as its own obstacle would set
  // aside or delete the one copy there is.
  for (const std::string& folder : {target, (source / "Verweis").string()}) {
    SCOPED_TRACE(folder);
    auto answer = move(id, nullptr, folder, "replace");
    ASSERT_TRUE(answer.ok) << answer.error();
    EXPECT_FALSE(answer.value["conflict"].get<bool>());
    EXPECT_TRUE(answer.value["moved"].is_null());
    EXPECT_FALSE(answer.value["replaced"].get<bool>());
    EXPECT_EQ(read(taken), "bisher");
    EXPECT_EQ(id_of(taken), id);
  }
  EXPECT_EQ(names_in(target), std::vector<std::string>{"bild.jpg"});
}

TEST_F(FileMoves, WithAnAssetIdTheSourcePathIsNotUsed) {
  // This file exists and could be moved, so its staying put shows that the id decides and the path
  // is ignored.
  std::string stray = drop("fremd.jpg");
  std::int64_t id = id_of(catalogued);
  auto answer = move(id, stray, target, "ask");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["moved"]["new_path"], target + "/foto.jpg");
  EXPECT_EQ(id_of(target + "/foto.jpg"), id);
  EXPECT_EQ(read(stray), "neu");
}

// An extension in capitals is importable and is kept as written in the free name.
TEST_F(FileMoves, KeepBothKeepsTheExtensionAsWritten) {
  // Not imported, so this name is taken on disk alone. The number goes between stem and extension,
  // giving "Foto (1).JPG" with its capitals.
  std::string held = put("Ziel/Foto.JPG", "bisher");
  std::string file = drop("Foto.JPG");
  auto answer = move(nullptr, file, target, "keep_both");
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value["destination"], target + "/Foto (1).JPG");
  EXPECT_EQ(read(target + "/Foto (1).JPG"), "neu");
  EXPECT_EQ(read(held), "bisher");
}

// A name that only a catalogue row holds counts as free: a file from outside takes that row over, a
// catalogued file cannot take its path and goes back.
TEST_F(FileMoves, ANameHeldOnlyByACatalogueRow) {
  std::string gone = put("Ziel/foto.jpg", "weg");
  import_folder(source.string(), true);
  std::int64_t row = id_of(gone);
  ASSERT_GT(row, 0);
  // From here the path has a row but no file.
  fs::remove(gone);

  std::int64_t id = id_of(catalogued);
  // Even "ask" reports no conflict, since nothing lies at the name on disk. The move then fails
  // when the row's path is changed, because paths in the catalogue are unique.
  auto refused = move(id, nullptr, target, "ask");
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.error().find("UNIQUE"), std::string::npos) << refused.error();
  EXPECT_EQ(read(catalogued), "foto");
  // The file had to be taken back from this place, so nothing may be left here, and the old row
  // must survive for the second half of the test.
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(id_of(catalogued), id);
  EXPECT_EQ(id_of(gone), row);

  std::string file = drop("foto.jpg");
  auto taken_over = move(nullptr, file, target, "ask");
  ASSERT_TRUE(taken_over.ok) << taken_over.error();
  EXPECT_FALSE(taken_over.value["conflict"].get<bool>());
  // The same id as before the file vanished: the existing row now stands for the new content and
  // no second row was made.
  EXPECT_EQ(taken_over.value["moved"]["asset_id"].get<std::int64_t>(), row);
  EXPECT_EQ(read(gone), "neu");
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
}  // namespace lumora::editing
