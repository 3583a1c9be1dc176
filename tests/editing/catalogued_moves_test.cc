// Renaming and moving catalogued files through the dispatcher: every refusal of the check pass leaves
// files and rows alone, the rows follow the files, and a failing catalogue step puts every file back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <tuple>

#include "catalog/asset_removal.h"
#include "import/import_support.h"
#include "platform/files.h"

namespace lumora::editing {
namespace {

using import::testing_support::ImportFixture;
namespace fs = std::filesystem;

// Starts each test with three imported files of different sizes: a (3 bytes) and b (2) in Alt, c
// (1) in Neu. c shares its name with a, so moving a into Neu under its own name collides, while b
// fits there.
class CataloguedMoves : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    // A fatal failure in the base SetUp only returns from that function. Without this check the
    // lines below would go on with a half-built fixture.
    if (HasFatalFailure()) return;
    a = put("Alt/a.jpg", "aaa");
    b = put("Alt/b.jpg", "bb");
    c = put("Neu/a.jpg", "c");
    folder_new = (source / "Neu").string();
    // The files must be on disk before this import, which gives them their rows. A file that a
    // test puts down later has no row until the test imports again or inserts one itself.
    import_folder(source.string());
    id_a = id_of(a);
    id_b = id_of(b);
    ASSERT_GT(id_a, 0);
    ASSERT_GT(id_b, 0);
  }
  std::int64_t id_of(const std::string& path) const {
    auto db = connect();
    // A path without a row gives -1, which equals no real id. Tests can therefore compare the
    // result directly, and ASSERT_GT(id, 0) stops a test whose import did not take the file.
    return db::query_int(db, "SELECT id FROM assets WHERE path=?1", path).value_or(-1);
  }
  lumora::testing::Answer run(const std::string& command, const Json& args) {
    return lumora::testing::call(dispatcher, app, command, args);
  }
  static Json move(std::int64_t id, const std::string& from, const std::string& to) {
    // Serves as request and as expected answer: a finished move is reported as a record with the
    // same three fields.
    return {{"asset_id", id}, {"old_path", from}, {"new_path", to}};
  }
  // Every file below the source folder with its content, and every row's path and name.
  std::string snapshot() const {
    // Tests compare this text before and after a refused command. It leaves out file_size and
    // modified_at, so a test that cares about those has to query them itself.
    std::string out;
    std::vector<std::string> files;
    // Directory iteration has no fixed order, hence the sort below. Links to folders are listed
    // but not entered, so what lies behind them does not show up here.
    for (const auto& e : fs::recursive_directory_iterator(source)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
      out += f + (fs::is_regular_file(f) ? "=" + platform::read_file(f).value() : "/") + "\n";
    auto db = connect();
    db::Statement s(db, "SELECT id, root_id, path, filename, extension FROM assets ORDER BY id");
    while (s.step())
      out += std::to_string(s.int64(0)) + " " + std::to_string(s.int64(1)) + " " + s.text(2) + " " +
             s.text(3) + " " + s.text(4) + "\n";
    return out;
  }

  // Each row named lies in `folder` under its name and holds its size.
  void expect_rows_in(const fs::path& folder,
                      std::initializer_list<std::tuple<std::int64_t, std::string, std::int64_t>> rows) const {
    auto db = connect();
    for (const auto& [id, name, size] : rows) {
      db::Statement s(db, "SELECT path, file_size FROM assets WHERE id=?1");
      s.bind(1, id);
      // ASSERT in a helper returns from the helper only; the calling test is marked as failed but
      // runs on.
      ASSERT_TRUE(s.step()) << name;
      EXPECT_EQ(s.text(0), (folder / name).string());
      EXPECT_EQ(s.int64(1), size) << name;
    }
  }

  std::string a, b, c, folder_new;
  std::int64_t id_a = 0, id_b = 0;
};

TEST_F(CataloguedMoves, EveryRefusalNamesItsCauseAndChangesNothing) {
  // Written after the import in SetUp, so the file exists while no row names it. Giving it as the
  // old path of id_a must fail on the catalogue's path, not on a missing file.
  std::string stray = put("Alt/lose.jpg", "lose");  // on disk, not in the catalogue
  std::string outside = (dir.path() / "draussen").string();
  fs::create_directories(outside);
  struct Case {
    std::string command;
    Json args;
    std::string message;
  };
  // The cases run one after another on the same files and rows, so each relies on the earlier ones
  // having changed nothing. Strings with a NUL are built with an explicit length, 7 in both
  // places, or they would end at the NUL. The name " a.jpg " is trimmed to the name the file
  // already has, and a rename refuses that, while a move onto its own path is accepted and
  // dropped.
  const std::vector<Case> cases = {
      {"rename_asset_file", {{"id", id_a}, {"name", " \t "}}, "Dateiname darf nicht leer sein"},
      {"rename_asset_file", {{"id", id_a}, {"name", "x:y.jpg"}}, "Dateiname ist nicht gültig"},
      {"rename_asset_file", {{"id", id_a}, {"name", "x/y.jpg"}}, "Dateiname ist nicht gültig"},
      {"rename_asset_file", {{"id", id_a}, {"name", ".a.jpg"}}, "Dateiname ist nicht gültig"},
      {"rename_asset_file",
       {{"id", id_a}, {"name", std::string("x\0y.jpg", 7)}},
       "Dateiname ist nicht gültig"},
      {"rename_asset_file", {{"id", id_a}, {"name", " a.jpg "}}, "Datei konnte nicht umbenannt werden"},
      {"rename_asset_file", {{"id", id_a}, {"name", "b.jpg"}}, "Ziel existiert bereits: " + b},
      {"rename_asset_file", {{"id", 999999}, {"name", "z.jpg"}}, "Datei nicht im Katalog gefunden"},
      {"move_asset_files",
       {{"moves", {move(id_a, a + ".weg", folder_new + "/x.jpg")}}},
       "Datei nicht gefunden: " + a + ".weg"},
      {"move_asset_files",
       {{"moves", {move(id_a, a, folder_new + "/fehlt/x.jpg")}}},
       "Zielordner nicht gefunden: " + folder_new + "/fehlt"},
      {"move_asset_files",
       {{"moves", {move(id_a, a, folder_new + "/x.jpg"), move(id_b, b, folder_new + "/x.jpg")}}},
       "Mehrere Medien hätten denselben Zielpfad"},
      {"move_asset_files",
       {{"moves", {move(id_a, stray, folder_new + "/x.jpg")}}},
       "Katalogpfad hat sich geändert; bitte Ansicht aktualisieren"},
      {"move_asset_files",
       {{"moves", {move(id_a, a, outside + "/a.jpg")}}},
       "Ziel liegt nicht in einem Source-Root"},
      {"move_asset_files",
       {{"moves", {move(id_a, a, folder_new + "/.versteckt.jpg")}}},
       "Dateiname ist nicht gültig"},
      {"move_asset_files",
       {{"moves",
         {move(id_b, b, folder_new + "/b.jpg"), move(id_a, a, folder_new + std::string("/x\0.jpg", 7))}}},
       "Pfad enthält ein NUL-Zeichen"},
      // A chain where the first move would free the second's target is refused: all targets are checked
      // first.
      {"move_asset_files",
       {{"moves", {move(id_a, a, folder_new + "/z.jpg"), move(id_b, b, a)}}},
       "Ziel existiert bereits: " + a},
      {"move_assets_to_folder",
       {{"assetIds", {id_a}}, {"targetFolder", folder_new + "/fehlt"}},
       "Zielordner nicht gefunden: " + folder_new + "/fehlt"},
      {"move_assets_to_folder",
       {{"assetIds", {id_a}}, {"targetFolder", folder_new}},
       "Ziel existiert bereits: " + c},
      {"move_assets_to_folder",
       {{"assetIds", {id_b, id_b}}, {"targetFolder", folder_new}},
       "Mehrere Medien hätten denselben Zielpfad"},
  };
  // Taken once, ahead of the loop: each case is measured against the untouched start, so a change
  // that slipped through would also show in the cases after it.
  std::string before = snapshot();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.command + " " + k.args.dump());
    auto answer = run(k.command, k.args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), k.message);
    EXPECT_EQ(snapshot(), before);
  }
}

TEST_F(CataloguedMoves, ARenameMovesFileAndRowAndItsSwappedRecordUndoesIt) {
  // The blanks around the name are trimmed, the capitals stay in path and filename, and only the
  // extension column is lower-cased, to "jpeg".
  auto renamed = run("rename_asset_file", {{"id", id_a}, {"name", "  Urlaub.JPEG "}});
  ASSERT_TRUE(renamed.ok) << renamed.error();
  std::string renamed_path = (source / "Alt" / "Urlaub.JPEG").string();
  EXPECT_EQ(renamed.value.dump(),
            Json({{"asset_id", id_a}, {"old_path", a}, {"new_path", renamed_path}}).dump());
  EXPECT_EQ(platform::read_file(renamed_path).value(), "aaa");
  EXPECT_FALSE(fs::exists(a));
  {
    // The block ends the SELECT, which has only been stepped to its first row, and closes the
    // connection before the undo command writes.
    auto db = connect();
    db::Statement s(db, "SELECT path, filename, extension, file_size FROM assets WHERE id=?1");
    s.bind(1, id_a);
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), renamed_path);
    EXPECT_EQ(s.text(1), "Urlaub.JPEG");
    EXPECT_EQ(s.text(2), "jpeg");
    EXPECT_EQ(s.int64(3), 3);
  }
  // Undo as the window sends it: the same record with the paths swapped, as an array this time.
  auto undone = run("move_asset_files", {{"moves", Json::array({Json::array({id_a, renamed_path, a})})}});
  // The array form is read by position as id, old path, new path. The old path has to be the
  // renamed one, since a move whose old path differs from the row is refused.
  ASSERT_TRUE(undone.ok) << undone.error();
  EXPECT_EQ(undone.value.size(), 1u);
  EXPECT_EQ(platform::read_file(a).value(), "aaa");
  EXPECT_EQ(id_of(a), id_a);
}

TEST_F(CataloguedMoves, MovesOntoTheirOwnPathAreDroppedAndAnEmptyListMovesNothing) {
  // "Alt//a.jpg" and "Alt/b.jpg/" are other spellings of the sources themselves. Compared as plain
  // text they would look like targets that are already taken; the moves are expected to vanish
  // from the answer instead.
  std::string same_doubled = (source / "Alt").string() + "//a.jpg";
  auto answer = run("move_asset_files", {{"moves", {move(id_a, a, same_doubled), move(id_b, b, b + "/")}}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, Json::array());
  // An empty id list is a success with an empty answer, not an error.
  auto none = run("move_assets_to_folder", {{"assetIds", Json::array()}, {"targetFolder", folder_new}});
  ASSERT_TRUE(none.ok) << none.error();
  EXPECT_EQ(none.value, Json::array());
  EXPECT_TRUE(fs::exists(a));
}

// A target is normalised before its root is looked for: "<root>/../x" and a link inside the root that
// points out lead out of every root and are refused; a ".." that stays inside is stored resolved.
TEST_F(CataloguedMoves, ATargetOutsideEveryRootIsRefusedHoweverItIsSpelt) {
  const fs::path outside = dir.path() / "Draussen";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, source / "Ausgang");
  // From Neu the first ".." leads back to the source folder and the second one above it, so the
  // text begins with the root's path although the place lies outside.
  const std::string climb = (source / "Neu" / ".." / ".." / "Draussen").string();
  const std::string link = (source / "Ausgang").string();
  const std::vector<std::pair<std::string, Json>> cases = {
      {"move_asset_files", {{"moves", {move(id_a, a, climb + "/raus.jpg")}}}},
      {"move_asset_files", {{"moves", {move(id_a, a, link + "/raus.jpg")}}}},
      {"move_asset_files",
       {{"moves", {move(id_a, a, folder_new + "/x.jpg"), move(id_b, b, link + "/b.jpg")}}}},
      {"move_assets_to_folder", {{"assetIds", {id_a}}, {"targetFolder", climb}}},
      {"move_assets_to_folder", {{"assetIds", {id_a}}, {"targetFolder", link}}},
      {"move_assets_to_folder", {{"assetIds", {id_a}}, {"targetFolder", link + "/."}}},
  };
  // The link is already there at this point and so belongs to the expected state.
  std::string before = snapshot();
  for (const auto& [command, args] : cases) {
    SCOPED_TRACE(command + " " + args.dump());
    auto answer = run(command, args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "Ziel liegt nicht in einem Source-Root");
    EXPECT_EQ(snapshot(), before);
    // The snapshot covers only the source folder and does not enter the link, so a file left in
    // the outside folder has to be looked for separately.
    EXPECT_TRUE(fs::is_empty(outside));
  }
  // "Alt/../Neu/./x.jpg" resolves to Neu/x.jpg. Both the answer and the row must carry the
  // resolved path, because rows are looked up by their exact text.
  auto inside =
      run("move_asset_files", {{"moves", {move(id_a, a, (source / "Alt/../Neu/./x.jpg").string())}}});
  ASSERT_TRUE(inside.ok) << inside.error();
  EXPECT_EQ(inside.value[0]["new_path"], folder_new + "/x.jpg");
  EXPECT_EQ(id_of(folder_new + "/x.jpg"), id_a);
  // This spelling also comes out at Neu, and b finds its name free there since only a.jpg and the
  // x.jpg just moved are in it.
  auto into = run("move_assets_to_folder",
                  {{"assetIds", {id_b}}, {"targetFolder", (source / "Neu/../Alt/..//Neu/").string()}});
  ASSERT_TRUE(into.ok) << into.error();
  EXPECT_EQ(id_of(folder_new + "/b.jpg"), id_b);
}

// Three roots contain one another: the source folder, P and P/2024. A target in P/2024 lies in all
// three, and the deepest one must be stored as the row's root_id.
TEST_F(CataloguedMoves, TheInnermostRootHoldingTheTargetIsRecorded) {
  fs::create_directories(source / "P" / "2024");
  // The name "20245" begins with "2024" without lying inside it. A root search by bare text prefix
  // would give b the root P/2024 instead of P.
  fs::create_directories(source / "P" / "20245");
  std::int64_t p = 0, p2024 = 0;
  {
    auto db = connect();
    // The two roots are added by SQL after the import, so the rows still carry the root they were
    // imported under and the moves have to change it.
    for (const char* folder : {"P", "P/2024"})
      db::execute(db, "INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, ?2, 0)",
                  (source / folder).string(), std::string(folder));
    p = db::query_int(db, "SELECT id FROM roots WHERE path=?1", (source / "P").string()).value();
    p2024 = db::query_int(db, "SELECT id FROM roots WHERE path=?1", (source / "P/2024").string()).value();
  }
  auto moved =
      run("move_assets_to_folder", {{"assetIds", {id_a}}, {"targetFolder", (source / "P/2024").string()}});
  ASSERT_TRUE(moved.ok) << moved.error();
  auto sibling =
      run("move_assets_to_folder", {{"assetIds", {id_b}}, {"targetFolder", (source / "P/20245").string()}});
  ASSERT_TRUE(sibling.ok) << sibling.error();
  auto db = connect();
  EXPECT_EQ(db::query_int(db, "SELECT root_id FROM assets WHERE id=?1", id_a).value(), p2024);
  EXPECT_EQ(db::query_int(db, "SELECT root_id FROM assets WHERE id=?1", id_b).value(), p);
}

// A row whose stored size no longer matches its file is not among the rows that only change place;
// it still moves with the others and takes the file's size.
TEST_F(CataloguedMoves, AMovedRowWithAStaleSizeTakesTheFilesSizeBesideRowsThatOnlyChangePlace) {
  // The file grows from 2 to 6 bytes while its row keeps the size from the import. The row of a
  // still matches its file, so the batch mixes both kinds.
  std::ofstream(b, std::ios::binary | std::ios::trunc) << "bbbbbb";
  fs::path target = source / "Ziel";
  fs::create_directories(target);
  auto moved = run("move_assets_to_folder", {{"assetIds", {id_a, id_b}}, {"targetFolder", target.string()}});
  ASSERT_TRUE(moved.ok) << moved.error();
  ASSERT_EQ(moved.value.size(), 2u);
  expect_rows_in(target, {{id_a, "a.jpg", 3}, {id_b, "b.jpg", 6}});
}

// The row takes the time the moved file has now; one before 1970 is stored as 0, not as a negative time.
TEST_F(CataloguedMoves, TheRowTakesTheMovedFilesTimeAndATimeBefore1970BecomesZero) {
  struct Case {
    std::time_t seconds;
    std::int64_t stored;
  };
  fs::path target = source / "Ziel";
  fs::create_directories(target);
  std::string at = a;
  // The file shuttles between two folders, Alt to Ziel, back, and to Ziel again, so that each
  // round is a real move and not one onto its own path. The day before 1970, -86400, must come out
  // as 0, just as 0 itself does.
  for (const Case& c : {Case{1'300'000'000, 1'300'000'000}, Case{-86'400, 0}, Case{0, 0}}) {
    SCOPED_TRACE(c.seconds);
    // The 500 nanoseconds must not show in the row, which holds whole seconds.
    timespec when{c.seconds, 500};
    ASSERT_TRUE(platform::set_modified_time(at, when));
    std::string to = (fs::path(at).parent_path() == target ? source / "Alt" : target).string() + "/a.jpg";
    auto moved = run("move_asset_files", {{"moves", {move(id_a, at, to)}}});
    ASSERT_TRUE(moved.ok) << moved.error();
    // The next round has to start from the new place; the old path would be refused as a missing
    // file.
    at = to;
    auto db = connect();
    EXPECT_EQ(db::query_int(db, "SELECT modified_at FROM assets WHERE id=?1", id_a).value(), c.stored);
  }
}

// Whichever step fails on the last of three moves, all three files and rows are put back: the
// catalogue (a trigger refuses the third row) or a rename the check let through (a name longer than the
// file system takes) while the rows were already being written.
TEST_F(CataloguedMoves, AFailureOnTheLastOfThreeMovesPutsAllThreeBack) {
  std::string d = put("Alt/d.jpg", "dddd");
  // d was put down after the import in SetUp, so a second import has to give it a row before it
  // can be moved.
  import_folder(source.string(), true);
  std::int64_t id_d = id_of(d);
  ASSERT_GT(id_d, 0);
  fs::create_directories(source / "Ziel");
  {
    auto db = connect();
    // SQLite allows no bound parameters in CREATE TRIGGER. quote() turns the path into a literal
    // with its quotes escaped, which can be pasted into the statement.
    std::string third = db::query_text(db, "SELECT quote(?1)", (source / "Ziel/d.jpg").string()).value();
    // The condition matches the third target only, so the rows of a and b can still be changed.
    // The text given to RAISE is the error the command must pass on.
    db.exec("CREATE TRIGGER refuse_third BEFORE UPDATE OF path ON assets WHEN NEW.path=" + third +
            " BEGIN SELECT RAISE(ABORT, 'Platte voll'); END");
  }
  // The trigger stays in place for both cases, but the long name does not match it, so there only
  // the rename can fail. 300 letters plus ".jpg" make 304 bytes, more than the 255 that common
  // Linux file systems allow for a name.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"the catalogue", "d.jpg", "Platte voll"},
      {"a rename", std::string(300, 'd') + ".jpg", std::strerror(ENAMETOOLONG)},
  };
  for (const auto& [failing, third_name, error] : cases) {
    SCOPED_TRACE(failing);
    std::string before = snapshot();
    auto answer = run("move_asset_files", {{"moves",
                                            {move(id_a, a, (source / "Ziel/a.jpg").string()),
                                             move(id_b, b, (source / "Ziel/b.jpg").string()),
                                             move(id_d, d, (source / "Ziel" / third_name).string())}}});
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), error);
    // Equality with the earlier snapshot shows that a and b, whose own moves were fine, are back
    // in Alt with their old rows.
    EXPECT_EQ(snapshot(), before);
  }
}

// A batch's rows are written while its files are checked: when the check refuses, what the rows did
// is undone and the refusal is the answer, also when a row failed as well.
TEST_F(CataloguedMoves, TheChecksRefusalIsTheAnswerWhateverTheRowsWrittenMeanwhileDid) {
  std::string d = put("Alt/d.jpg", "dddd");
  import_folder(source.string(), true);
  std::int64_t id_d = id_of(d);
  ASSERT_GT(id_d, 0);
  fs::path target = source / "Ziel";
  fs::create_directories(target);
  std::string taken = (target / "b.jpg").string();
  struct Case {
    std::string what;
    bool row_fails;
    std::function<void()> set_up, undo;
    std::string message;
  };
  // Only the file disappears; its row stays and still names the old path. d is last in the batch,
  // so the rows of a and b may already be written when the check reaches it.
  auto hide_d = [&] { fs::rename(d, d + ".weg"); };
  auto show_d = [&] { fs::rename(d + ".weg", d); };
  const std::vector<Case> cases = {
      {"a missing source", false, hide_d, show_d, "Datei nicht gefunden: " + d},
      {"a missing source and a failing row", true, hide_d, show_d, "Datei nicht gefunden: " + d},
      {"a taken target and a failing row", true, [&] { std::ofstream(taken) << "fremd"; },
       [&] { fs::remove(taken); }, "Ziel existiert bereits: " + taken},
  };
  Json args = {{"assetIds", {id_a, id_b, id_d}}, {"targetFolder", target.string()}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // The trigger stops the row of a, the first in the batch, while the check fails on b or d. The
    // batch then has two errors to choose from, and the one from the check must win.
    if (k.row_fails) {
      auto db = connect();
      std::string first = db::query_text(db, "SELECT quote(?1)", (target / "a.jpg").string()).value();
      db.exec("CREATE TRIGGER refuse_first BEFORE UPDATE OF path ON assets WHEN NEW.path=" + first +
              " BEGIN SELECT RAISE(ABORT, 'Platte voll'); END");
    }
    k.set_up();
    // Taken after set_up, so the hidden or added file is part of the state the refusal must leave
    // behind.
    std::string before = snapshot();
    auto answer = run("move_assets_to_folder", args);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), k.message);
    EXPECT_EQ(snapshot(), before);
    k.undo();
    // The first case made no trigger, hence IF EXISTS. One left over would make the closing batch
    // fail as well.
    connect().exec("DROP TRIGGER IF EXISTS refuse_first");
  }
  // The same request succeeds once the obstacles are gone, which shows that the refused attempts
  // left nothing in its way.
  auto answer = run("move_assets_to_folder", args);
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(id_of((target / "d.jpg").string()), id_d);
}

// A link among the sources is moved itself, in the order that moves the files before their rows: the
// rows written meanwhile are undone, and the link's row takes the size of the file it points to.
TEST_F(CataloguedMoves, ALinkInABatchIsMovedItselfAndItsRowTakesTheLinkedFilesSize) {
  // The linked file lies beside the source folder and not in it, so only the link is part of the
  // batch.
  fs::path linked = dir.path() / "verknuepft.jpg";
  std::ofstream(linked.string(), std::ios::binary) << "12345";
  std::string link = (source / "Alt/l.jpg").string();
  fs::create_symlink(linked, link);
  std::int64_t id_link = 0;
  {
    auto db = connect();
    std::int64_t root = db::query_int(db, "SELECT id FROM roots WHERE path=?1", source.string()).value();
    // The row is written by hand with size 99, which fits neither the link nor the 5 bytes of its
    // file. The 5 expected at the end can therefore only have been read during the move.
    db::execute(db,
                "INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, "
                "imported_at) VALUES('verknuepfung', ?1, ?2, 'l.jpg', 'jpg', 99, 0, 0)",
                root, link);
    id_link = db.last_insert_rowid();
  }
  fs::path target = source / "Ziel";
  fs::create_directories(target);
  auto answer =
      run("move_assets_to_folder", {{"assetIds", {id_a, id_link}}, {"targetFolder", target.string()}});
  ASSERT_TRUE(answer.ok) << answer.error();
  // is_symlink looks at the entry itself, so a copy of the linked file in its place would fail
  // here.
  EXPECT_TRUE(fs::is_symlink(target / "l.jpg"));
  // symlink_status does not follow the link, so one left behind would be noticed even if it
  // pointed nowhere.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  expect_rows_in(target, {{id_a, "a.jpg", 3}, {id_link, "l.jpg", 5}});
}

// A batch long enough that the sources are looked at on several threads: the first missing source in
// the batch's order is named, and otherwise every row takes its own file's size.
TEST_F(CataloguedMoves, ALongBatchNamesItsFirstMissingSourceAndGivesEachRowItsOwnFilesSize) {
  constexpr int kFiles = 1500;
  std::vector<std::string> paths;
  Json ids = Json::array();
  {
    auto db = connect();
    std::int64_t root = db::query_int(db, "SELECT id FROM roots WHERE path=?1", source.string()).value();
    // One transaction for the 1500 inserts avoids a commit for each row.
    db::Transaction tx(db);
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "f" + std::to_string(i) + ".jpg";
      // Sizes run from 1 to 13 and differ between neighbours: file 14 has 1 + 14 % 13 = 2 bytes,
      // file 15 has 3. A size given to the row next to its own would be noticed.
      paths.push_back(put("Viele/" + name, std::string(1 + i % 13, 'x')));
      // A stored size that no file has: each row must take its file's.
      db::execute(
          db,
          "INSERT INTO assets(asset_uuid, root_id, path, filename, extension, file_size, modified_at, "
          "imported_at) VALUES(?1, ?2, ?3, ?4, 'jpg', 99, 0, 0)",
          "viele-" + std::to_string(i), root, paths.back(), name);
      ids.push_back(db.last_insert_rowid());
    }
    tx.commit();
  }
  fs::create_directories(source / "Ziel");
  Json args = {{"assetIds", ids}, {"targetFolder", (source / "Ziel").string()}};
  // Two sources are missing, and a thread may come upon number 1400 first. The answer must still
  // name 1200, the earlier one in the batch.
  for (int missing : {1200, 1400}) fs::rename(paths[missing], paths[missing] + ".weg");
  std::string before = snapshot();
  auto refused = run("move_assets_to_folder", args);
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "Datei nicht gefunden: " + paths[1200]);
  EXPECT_EQ(snapshot(), before);

  // Both files return to their old names, so the same request can now go through.
  for (int missing : {1200, 1400}) fs::rename(paths[missing] + ".weg", paths[missing]);
  auto answer = run("move_assets_to_folder", args);
  ASSERT_TRUE(answer.ok) << answer.error();
  auto db = connect();
  db::Statement s(db, "SELECT path, file_size FROM assets WHERE id=?1");
  for (int i = 0; i < kFiles; ++i) {
    s.bind(1, ids[i].get<std::int64_t>());
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.text(0), (source / "Ziel" / ("f" + std::to_string(i) + ".jpg")).string());
    EXPECT_EQ(s.int64(1), 1 + i % 13) << i;
    // The statement is prepared once and used for each id, so it has to be reset before the next
    // bind.
    s.reset();
  }
}

// A batch large enough that its target folder is listed once instead of each target looked up: a
// name the folder holds is still looked up (links followed), so a taken target refuses the batch
// however it is taken, also when an earlier move of the batch would free it, and names the folder
// does not hold move.
TEST_F(CataloguedMoves, ALargeBatchIntoOneFolderIsRefusedByAnyTakenTargetAndOtherwiseMoves) {
  fs::path target = source / "Ziel";
  std::vector<std::string> paths;
  // Each file holds its own number as text, so a file that ended up under another one's name would
  // be found by its content.
  for (int i = 0; i < 40; ++i)
    paths.push_back(put("Viele/f" + std::to_string(i) + ".jpg", std::to_string(i)));
  // Occupies the name that f38.jpg from Viele needs in the target folder. It is imported below so
  // that it can be moved away by its id.
  std::string leaving = put("Ziel/f38.jpg", "geht");
  import_folder(source.string(), true);
  // Put down after the import: a file in the target folder that no row knows and no move touches.
  // It must still be there at the end.
  put("Ziel/anderes.jpg", "bleibt");
  Json ids = Json::array();
  for (const auto& p : paths) ids.push_back(id_of(p));
  std::int64_t id_leaving = id_of(leaving);
  ASSERT_GT(id_leaving, 0);
  Json all_into_target = {{"assetIds", ids}, {"targetFolder", target.string()}};
  // The first of the 41 moves would free Ziel/f38.jpg, which a later one needs. Targets are
  // checked against the state before the batch, so the chain is refused as a whole.
  Json chain = Json::array({move(id_leaving, leaving, (source / "Viele/f38-alt.jpg").string())});
  for (std::size_t i = 0; i < paths.size(); ++i)
    chain.push_back(
        move(ids[i].get<std::int64_t>(), paths[i], (target / ("f" + std::to_string(i) + ".jpg")).string()));

  std::string before = snapshot();
  auto chained = run("move_asset_files", {{"moves", chain}});
  ASSERT_FALSE(chained.ok);
  EXPECT_EQ(chained.error(), "Ziel existiert bereits: " + leaving);
  EXPECT_EQ(snapshot(), before);
  // Sent alone, the same first move is allowed. It also clears f38.jpg out of the target folder,
  // so that f37.jpg is the only name in the way in the cases below.
  ASSERT_TRUE(run("move_asset_files", {{"moves", {chain[0]}}}).ok);

  std::string taken = (target / "f37.jpg").string();
  const std::vector<std::pair<std::string, std::function<void()>>> takers = {
      {"a file", [&] { std::ofstream(taken) << "fremd"; }},
      {"a folder", [&] { fs::create_directory(taken); }},
      // Free when the link is followed, but the rename never replaces the link.
      {"a dangling link", [&] { fs::create_symlink(target / "fehlt.jpg", taken); }},
  };
  for (const auto& [what, take] : takers) {
    SCOPED_TRACE(what);
    take();
    // Taken anew in each round, after the obstacle is in place, because the obstacle must survive
    // the refusal too.
    before = snapshot();
    auto answer = run("move_assets_to_folder", all_into_target);
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "Ziel existiert bereits: " + taken);
    EXPECT_EQ(snapshot(), before);
    // fs::remove deals with all three obstacles: the file, the empty folder, and the link itself
    // without following it.
    fs::remove(taken);
  }
  auto answer = run("move_assets_to_folder", all_into_target);
  ASSERT_TRUE(answer.ok) << answer.error();
  ASSERT_EQ(answer.value.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    std::string moved = (target / ("f" + std::to_string(i) + ".jpg")).string();
    // The answer lists the moves in the order of the ids sent, so entry i belongs to file i.
    EXPECT_EQ(answer.value[i].dump(), move(ids[i].get<std::int64_t>(), paths[i], moved).dump());
    EXPECT_EQ(platform::read_file(moved).value(), std::to_string(i));
    EXPECT_EQ(id_of(moved), ids[i].get<std::int64_t>());
  }
  EXPECT_EQ(platform::read_file((target / "anderes.jpg").string()).value(), "bleibt");
}

// The grid dragging cards onto a folder of a root on another file system.
TEST_F(CataloguedMoves, AMoveToAnotherFileSystemCarriesFileAndRow) {
  // mkdtemp writes the folder's real name over the six X, so from here on the string is the path
  // of the new folder.
  std::string pattern = "/dev/shm/lumora-root-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "/dev/shm is not writable";
  struct stat here {
  }, there{};
  ::stat(source.c_str(), &here);
  ::stat(pattern.c_str(), &there);
  // On one and the same device a plain rename would do and the test would prove nothing.
  // GTEST_SKIP returns at once, so the folder has to be removed before it.
  if (here.st_dev == there.st_dev) {
    fs::remove_all(pattern);
    GTEST_SKIP() << "/dev/shm lies on the temp folder's own file system";
  }
  {
    auto db = connect();
    // The new folder has to be a root before the move, since a target outside the known roots is
    // refused.
    db::execute(db, "INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, 'shm', 0)", pattern);
  }
  struct stat st_before {};
  ::stat(a.c_str(), &st_before);
  // The name is free in the target folder, so "ask" has nothing to ask about and the finished move
  // comes back under "moved".
  auto moved =
      run("move_file_to_folder_resolved",
          {{"assetId", id_a}, {"sourcePath", nullptr}, {"targetFolder", pattern}, {"action", "ask"}});
  ASSERT_TRUE(moved.ok) << moved.error();
  std::string target = pattern + "/a.jpg";
  EXPECT_EQ(moved.value["moved"]["new_path"], target);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(platform::read_file(target).value(), "aaa");
  struct stat st_after {};
  ::stat(target.c_str(), &st_after);
  // A plain copy would get the current time. The moved file must keep the old one, compared here
  // in whole seconds.
  EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
  EXPECT_EQ(id_of(target), id_a);
  // The file must be the only entry in the new folder; a temporary file left from the copying
  // would show up here.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(pattern)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"a.jpg"});
  fs::remove_all(pattern);
}

// The cached thumbnail and viewer preview belong to the asset, not to its place: after a rename, a move
// to another file system and the way back they are served as they were, and nothing is made again.
TEST_F(CataloguedMoves, TheCachedThumbnailAndPreviewFollowTheMovedAsset) {
  // A real JPEG is needed here, because a thumbnail and a preview are made from it; the short
  // texts in a, b and c are no images.
  std::string photo = put("Bilder/foto.jpg", import::testing_support::jpeg_bytes(96, 64));
  import_folder(source.string());
  std::int64_t id = id_of(photo);
  ASSERT_GT(id, 0);
  auto thumbnail = run("thumbnail_data", {{"id", id}});
  ASSERT_TRUE(thumbnail.ok && thumbnail.value.is_string()) << thumbnail.value.dump();
  auto preview = run("preview_data", {{"id", id}});
  ASSERT_TRUE(preview.ok && preview.value.is_string()) << preview.value.dump();
  // Lists each cached file with its write time. A file made again under the same name would differ
  // in the time, one under a new name in the path.
  auto cached = [&] {
    auto db = connect();
    auto dirs = catalog_cache_dirs(*state, db).value();
    std::vector<std::string> files;
    for (const auto& folder : {dirs.thumbnails, dirs.previews})
      for (const auto& e : fs::directory_iterator(folder))
        files.push_back(e.path().string() + " " +
                        std::to_string(fs::last_write_time(e).time_since_epoch().count()));
    std::sort(files.begin(), files.end());
    return files;
  };
  // Has to come after the two requests above, so that the list holds what they were answered with.
  const auto files = cached();
  ASSERT_FALSE(files.empty());

  std::string shm = "/dev/shm/lumora-root-XXXXXX";
  // Without a second file system the test does not skip: the rename and the way back are still
  // checked, and only the step in between is left out.
  bool across = ::mkdtemp(shm.data()) != nullptr;
  struct stat here {
  }, there{};
  across = across && ::stat(source.c_str(), &here) == 0 && ::stat(shm.c_str(), &there) == 0 &&
           here.st_dev != there.st_dev;
  // A failing ASSERT leaves the test at once, and the destructor removes the folder on that way
  // out too. The error_code overload keeps a failed removal from throwing out of the destructor.
  struct Cleanup {
    std::string folder;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{across ? shm : std::string()};
  if (across) {
    auto db = connect();
    db::execute(db, "INSERT INTO roots(path, display_name, last_scan_at) VALUES(?1, 'shm', 0)", shm);
  }

  std::string renamed = (source / "Bilder/umbenannt.jpg").string();
  ASSERT_TRUE(run("rename_asset_file", {{"id", id}, {"name", "umbenannt.jpg"}}).ok);
  // The rename has already been done, so its step carries null arguments and only runs the checks.
  std::vector<std::pair<std::string, Json>> steps = {{"renamed", Json()}};
  if (across) steps.push_back({"on another file system", {{"assetIds", {id}}, {"targetFolder", shm}}});
  // The old path must be where the file is by now: on the other file system if that step ran,
  // otherwise still at its renamed place.
  steps.push_back({"back", {{"moves", {move(id, across ? shm + "/umbenannt.jpg" : renamed, photo)}}}});
  for (const auto& [what, args] : steps) {
    SCOPED_TRACE(what);
    if (!args.is_null()) {
      // The arguments decide the command: those with "moves" hold full records, the others ids and
      // a folder.
      auto moved = run(args.contains("moves") ? "move_asset_files" : "move_assets_to_folder", args);
      ASSERT_TRUE(moved.ok) << moved.error();
    }
    EXPECT_EQ(run("thumbnail_data", {{"id", id}}).value, thumbnail.value);
    EXPECT_EQ(run("preview_data", {{"id", id}}).value, preview.value);
    EXPECT_EQ(cached(), files);
  }
  if (!across) std::printf("the move to another file system was left out: /dev/shm is not one here\n");
  // The backfill finds nothing to make for it.
  ASSERT_TRUE(run("start_thumbnail_backfill", Json::object()).ok);
  // The backfill works in the background, so its closing message can be read only after the jobs
  // have ended. Up to 60 seconds are allowed for that.
  ASSERT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60)));
  EXPECT_EQ(run("thumbnail_progress", Json::object()).value["message"],
            "Vorschauprüfung abgeschlossen – keine neuen Vorschaubilder erforderlich");
  EXPECT_EQ(cached(), files);
}

TEST_F(CataloguedMoves, MalformedMovesAreRefusedBeforeTheCommandRuns) {
  struct Case {
    Json moves;
    std::string reading;
  };
  // Each entry breaks one rule: no list, two elements instead of three, a missing field, a
  // fraction as id, an id out of range, a number as path, a bare string. 9223372036854775808 is
  // 2^63, one more than a signed 64-bit id can hold, so it is a wrong value and not a wrong type.
  const std::vector<Case> cases = {
      {Json::object(), "expected a list"},
      {Json::array({Json::array({id_a, a})}),
       "invalid length 2, expected struct AssetFileMove with 3 elements"},
      {Json::array({Json{{"asset_id", id_a}, {"new_path", a}}}), "missing field `old_path`"},
      {Json::array({Json{{"asset_id", 1.5}, {"old_path", a}, {"new_path", b}}}), "invalid type"},
      {Json::array({Json{{"asset_id", 9223372036854775808ull}, {"old_path", a}, {"new_path", b}}}),
       "invalid value"},
      {Json::array({Json{{"asset_id", id_a}, {"old_path", 3}, {"new_path", b}}}), "invalid type"},
      {Json::array({"a"}), "expected struct AssetFileMove"},
  };
  std::string before = snapshot();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.moves.dump());
    auto answer = run("move_asset_files", {{"moves", k.moves}});
    ASSERT_FALSE(answer.ok);
    // Only parts of the message are compared: it must name the argument "moves" and give the
    // reason, while the words around them are left open.
    EXPECT_NE(answer.error().find("moves"), std::string::npos) << answer.error();
    EXPECT_NE(answer.error().find(k.reading), std::string::npos) << answer.error();
  }
  // One comparison after the loop is enough here, as a change made by any of the cases would still
  // show.
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace lumora::editing
