// The source-folder commands through the dispatcher with JSON: every refusal, and exactly the intended
// rows and folders changing, with names that hold "%", "_", "\", blanks, non-ASCII letters, case-only
// siblings and a prefix sibling.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <map>

#include "catalog/asset_removal.h"
#include "import_support.h"

namespace lumora::import {
namespace {

using testing_support::ImportFixture;
namespace fs = std::filesystem;

// Eight files in folders whose names differ by case, by a suffix, or by characters that mean
// something in SQL patterns. A command that matches by loose prefix or by LIKE would touch the
// wrong rows. Besides the import, the setup plants paths in the tables a rename could forget, and
// then takes the snapshot that tests compare against.
class SourceFolders : public ImportFixture {
 protected:
  void SetUp() override {
    ImportFixture::SetUp();
    if (HasFatalFailure()) return;
    for (const char* f : {"Urlaub/a.jpg", "Urlaub/tief/b.jpg", "Urlaub 2/c.jpg", "urlaub/d.jpg",
                          "Urlaub_/e.jpg", "100%/f.jpg", "back\\slash/g.jpg", "Grüße/h.jpg"})
      put(f);
    import_folder(source.string());
    auto db = connect();
    // The places besides asset paths that hold a folder's paths.
    db::execute(db,
                "INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 3, 1), (?2, 1, 1)",
                p("Urlaub/weg"), p("Urlaub 2/weg"));
    db::execute(
        db,
        "INSERT INTO folder_asset_order(folder_path, asset_id, position) SELECT ?1, id, 0 FROM assets "
        "WHERE path=?2",
        p("Urlaub"), p("Urlaub/a.jpg"));
    // The row of c.jpg lies outside Urlaub, but its original place lies inside. A rename of Urlaub
    // therefore has to rewrite this column even though the row's own path stays as it is.
    db::execute(db, "UPDATE assets SET trash_original_path=?1 WHERE path=?2", p("Urlaub/tief/b.jpg"),
                p("Urlaub 2/c.jpg"));
    // Taken last, so that it includes the rows inserted by hand.
    before = snapshot();
  }

  std::string p(const std::string& relative) const { return (source / relative).string(); }

  // Every stored path, by place.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> rows;
    auto db = connect();
    auto read = [&](const std::string& name, const std::string& sql) {
      db::Statement s(db, sql);
      while (s.step()) rows[name + ":" + s.text(0)] = s.is_null(1) ? "" : s.text(1);
    };
    // Assets are keyed by id, so a renamed asset keeps its key and changes its value. For roots,
    // folders, exclusions and orders the path is the key, so a rename shows up there as one key
    // gone and another added.
    read("asset", "SELECT id, path FROM assets");
    read("trash", "SELECT id, trash_original_path FROM assets WHERE trash_original_path IS NOT NULL");
    read("root", "SELECT path, display_name FROM roots");
    read("folder", "SELECT path, '' FROM catalog_folders");
    read("excluded", "SELECT path, asset_count FROM excluded_folders");
    read("order", "SELECT folder_path, asset_id FROM folder_asset_order");
    return rows;
  }

  lumora::testing::Answer run(const std::string& command, Json args) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }

  std::map<std::string, std::string> before;
};

TEST_F(SourceFolders, RenameRewritesEveryPlaceBelowTheFolderAndNothingElse) {
  // The blanks around the name are trimmed before use, as the expected path shows.
  auto renamed = run("rename_source_folder", {{"path", p("Urlaub")}, {"name", "  Ferien "}});
  ASSERT_TRUE(renamed.ok) << renamed.error();
  EXPECT_EQ(renamed.value, p("Ferien"));
  EXPECT_TRUE(fs::is_directory(p("Ferien/tief")));
  EXPECT_FALSE(fs::exists(p("Urlaub")));

  auto after = snapshot();
  std::map<std::string, std::string> expected;
  // Builds the expected state from the old snapshot with a rewrite of its own, independent of the
  // command's SQL.
  for (auto [key, value] : before) {
    // Keys are place:path for roots, folders, exclusions and orders; asset rows keep their id as key.
    auto rewrite = [&](std::string text) {
      std::string old = p("Urlaub");
      // The "/" in the prefix keeps siblings out: "Urlaub 2/c.jpg" begins with "Urlaub" but not
      // with "Urlaub/". For a path below, the rest is kept, so "Urlaub/tief/b.jpg" becomes
      // "Ferien" plus "/tief/b.jpg".
      if (text == old || text.starts_with(old + "/")) text = p("Ferien") + text.substr(old.size());
      return text;
    };
    // Splits at the first colon, which is the one the snapshot put in; a colon further on in a
    // path would stay in the second part.
    std::string place = key.substr(0, key.find(':')), rest = key.substr(key.find(':') + 1);
    if (place == "asset" || place == "trash") {
      expected[key] = rewrite(value);
    } else {
      // The path sits in the key here, so the value, such as an asset count or a root's display
      // name, must come through unchanged.
      expected[place + ":" + rewrite(rest)] = value;
    }
  }
  EXPECT_EQ(after, expected);
  // The map comparison would also hold if the siblings had been absent from both snapshots. These
  // two lines make sure they were there.
  EXPECT_EQ(after.count("folder:" + p("Urlaub 2")), 1u);
  EXPECT_EQ(after.count("folder:" + p("urlaub")), 1u);
}

TEST_F(SourceFolders, RenamingARootRenamesItAndToTheSameNameChangesNothing) {
  // The target exists, being the folder itself, yet this must count as success and not as a name
  // already taken.
  auto same = run("rename_source_folder", {{"path", p("Urlaub")}, {"name", "Urlaub"}});
  ASSERT_TRUE(same.ok) << same.error();
  EXPECT_EQ(same.value, p("Urlaub"));
  EXPECT_EQ(snapshot(), before);

  // For a root the display name has to follow the folder name. A rename of a subfolder, as in the
  // test above, leaves the display name alone.
  auto root = run("rename_source_folder", {{"path", source.string()}, {"name", "Quelle"}});
  ASSERT_TRUE(root.ok) << root.error();
  auto db = connect();
  EXPECT_EQ(
      db::query_text(db, "SELECT display_name FROM roots WHERE path=?1", (dir.path() / "Quelle").string()),
      "Quelle");
  // All eight files lie below the root, so each asset path must carry the new name.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path LIKE '%/Quelle/%'"), 8);
}

TEST_F(SourceFolders, MovesAndRefusals) {
  // Exists on disk but was created after the import, so the catalogue does not know it. The cases
  // below use it to tell "not in the catalogue" from "not found".
  fs::create_directories(p("Ziel"));
  // Source and target hold "%" and "_", the two wildcards of LIKE, so a pattern built from them
  // without escaping could match other folders too.
  auto moved = run("move_source_folder", {{"path", p("100%")}, {"targetParent", p("Urlaub_")}});
  ASSERT_TRUE(moved.ok) << moved.error();
  EXPECT_EQ(moved.value, p("Urlaub_/100%"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path='" + p("Urlaub_/100%/f.jpg") + "'"), 1);
  // Into a prefix sibling is fine; into itself is refused before the disk is looked at.
  EXPECT_TRUE(run("move_source_folder", {{"path", p("Urlaub")}, {"targetParent", p("Urlaub 2")}}).ok);
  fs::create_directories(p("x/Urlaub"));
  const std::string kernel_link = (dir.path() / "zum-kern").string();  // beside the source, never walked
  // The link's own path looks harmless. Its case expects a message that names /dev, so the import
  // has to resolve links before it judges a path.
  fs::create_directory_symlink("/dev", kernel_link);

  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // Strings with a zero byte are built with an explicit length, since a plain literal would end at
  // that byte. The length cases sit one byte above the limit: 256 letters against 255, and "/"
  // plus 4096 letters against 4096. "urlaub" is taken because names are compared by case and that
  // sibling exists. Reassigning Grüße to Ziel fails because the empty folder does not hold h.jpg
  // at its old relative path.
  const Case cases[] = {
      {"move_source_folder",
       {{"path", p("Urlaub 2")}, {"targetParent", p("Urlaub 2/Urlaub")}},
       "Ordner kann nicht in sich selbst verschoben werden"},
      {"rename_source_folder", {{"path", p("Grüße")}, {"name", " "}}, "Ordnername darf nicht leer sein"},
      {"rename_source_folder", {{"path", p("Grüße")}, {"name", "."}}, "Ordnername ist nicht gültig"},
      {"rename_source_folder", {{"path", p("Grüße")}, {"name", ".."}}, "Ordnername ist nicht gültig"},
      {"rename_source_folder", {{"path", p("Grüße")}, {"name", ".versteckt"}}, "Ordnername ist nicht gültig"},
      {"rename_source_folder", {{"path", p("Grüße")}, {"name", "a/b"}}, "Ordnername ist nicht gültig"},
      {"rename_source_folder", {{"path", p("Grüße")}, {"name", "a:b"}}, "Ordnername ist nicht gültig"},
      {"rename_source_folder",
       {{"path", p("fehlt")}, {"name", "neu"}},
       "Ordner nicht gefunden: " + p("fehlt")},
      {"rename_source_folder",
       {{"path", p("Grüße")}, {"name", "urlaub"}},
       "Ziel existiert bereits: " + p("urlaub")},
      {"rename_source_folder", {{"path", p("Ziel")}, {"name", "Neu"}}, "Ordner ist nicht im Katalog"},
      {"move_source_folder",
       {{"path", p("Grüße")}, {"targetParent", p("nirgends")}},
       "Zielordner nicht gefunden: " + p("nirgends")},
      {"create_source_subfolder",
       {{"parentPath", p("fehlt")}, {"name", "n"}},
       "Ordner nicht gefunden: " + p("fehlt")},
      {"create_source_subfolder",
       {{"parentPath", source.string()}, {"name", "Grüße"}},
       "Ordner existiert bereits: " + p("Grüße")},
      // Only a folder the catalogue shows gets a new folder.
      {"create_source_subfolder", {{"parentPath", p("Ziel")}, {"name", "n"}}, "Ordner ist nicht im Katalog"},
      {"create_source_subfolder",
       {{"parentPath", "/etc"}, {"name", "lumora-probe"}},
       "Ordner ist nicht im Katalog"},
      // Paths and names are checked as they are decoded, for every command alike.
      {"create_source_subfolder",
       {{"parentPath", p("Grüße")}, {"name", std::string("x\0y", 3)}},
       "Der Name enthält ein Nullzeichen."},
      {"rename_source_folder",
       {{"path", p("Grüße")}, {"name", std::string(256, 'n')}},
       "Der Name ist zu lang (höchstens 255 Bytes)."},
      {"move_source_folder",
       {{"path", p("Grüße")}, {"targetParent", "/" + std::string(4096, 'p')}},
       "Der Pfad ist zu lang (höchstens 4096 Bytes)."},
      {"start_import", {{"path", p("Grüße") + std::string("\0/x", 3)}}, "Der Pfad enthält ein Nullzeichen."},
      {"start_import",
       {{"path", "/" + std::string(64 << 10, 'p')}},
       "Der Pfad ist zu lang (höchstens 4096 Bytes)."},
      // A relative path would walk the app's working folder, the kernel's trees never end.
      {"start_import", {{"path", "relativ/ort"}}, "Bitte lokale Ordner mit vollständigem Pfad auswählen"},
      {"start_import", {{"path", "/proc"}}, "Systemordner wie /proc können nicht importiert werden"},
      {"start_import",
       {{"path", "/tmp/../proc/self"}},
       "Systemordner wie /proc können nicht importiert werden"},
      {"start_import",
       {{"path", "/sys/kernel"}, {"refresh", true}},
       "Systemordner wie /sys können nicht importiert werden"},
      {"start_import", {{"path", kernel_link}}, "Systemordner wie /dev können nicht importiert werden"},
      {"restore_excluded_folders",
       {{"paths", {p("Grüße"), std::string("/a\0b", 4)}}},
       "Der Pfad enthält ein Nullzeichen."},
      {"open_asset_with",
       {{"id", 1}, {"appName", std::string("gimp\0x", 6)}},
       "Der Name enthält ein Nullzeichen."},
      {"reassign_source_folder",
       {{"path", p("Grüße")}, {"destination", "relativ/ort"}},
       "Bitte lokale Ordner mit vollständigem Pfad auswählen"},
      {"reassign_source_folder",
       {{"path", p("Grüße")}, {"destination", p("Grüße/neu")}},
       "Alter und neuer Ordner dürfen nicht ineinander liegen"},
      {"reassign_source_folder",
       {{"path", p("Grüße")}, {"destination", source.string()}},
       "Alter und neuer Ordner dürfen nicht ineinander liegen"},
      {"reassign_source_folder",
       {{"path", p("Grüße")}, {"destination", p("weg")}},
       "Der neue Speicherort ist kein erreichbarer Ordner"},
      {"reassign_source_folder",
       {{"path", p("Grüße")}, {"destination", p("urlaub")}},
       "Der Zielordner oder einer seiner Unterordner ist bereits im Katalog. Eine Zusammenführung ist nicht "
       "möglich."},
      {"reassign_source_folder",
       {{"path", p("Grüße")}, {"destination", p("Ziel")}},
       "Im gewählten Ordner wurde keine der katalogisierten Dateien unter ihrem bisherigen relativen Pfad "
       "gefunden. Bitte den verschobenen Ordner selbst auswählen."},
  };
  // Taken afresh, because the two moves above have already changed the catalogue and the snapshot
  // from the setup no longer fits. The refused commands share this state, so their order does not
  // matter.
  auto unchanged = snapshot();
  for (const auto& c : cases) {
    auto answer = run(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
    EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args.dump();
  }
  EXPECT_EQ(snapshot(), unchanged);
  EXPECT_TRUE(fs::is_directory(p("Grüße")));
  // A refusal has to come before the folder is created, not after. This path lies outside the test
  // folder, so the cleanup would not remove it.
  EXPECT_FALSE(fs::exists("/etc/lumora-probe"));
  // A name cut off at its zero byte would have turned "x\0y" into a folder called "x".
  EXPECT_FALSE(fs::exists(p("Grüße/x")));
}

TEST_F(SourceFolders, ANewSubfolderIsACatalogueFolderThatCanBeRenamed) {
  // The outer blanks are trimmed and the inner one stays: " Neu 1 " becomes "Neu 1".
  auto made = run("create_source_subfolder", {{"parentPath", p("Urlaub")}, {"name", " Neu 1 "}});
  ASSERT_TRUE(made.ok) << made.error();
  EXPECT_EQ(made.value, p("Urlaub/Neu 1"));
  EXPECT_TRUE(fs::is_directory(p("Urlaub/Neu 1")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders WHERE path='" + p("Urlaub/Neu 1") + "'"), 1);
  // The new folder holds no media, so its own row in catalog_folders is what makes it known to the
  // rename. Without that row the answer would be the one Ziel gets in the cases above.
  auto renamed = run("rename_source_folder", {{"path", p("Urlaub/Neu 1")}, {"name", "Neu 2"}});
  ASSERT_TRUE(renamed.ok) << renamed.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders WHERE path='" + p("Urlaub/Neu 2") + "'"), 1);
}

TEST_F(SourceFolders, AFailedRewriteMovesTheFolderBack) {
  {
    auto db = connect();
    // Makes SQLite abort the update of the root row, which gives a database failure in a rename
    // that is otherwise valid. The abort text comes back as the command's error.
    db.exec("CREATE TRIGGER refuse BEFORE UPDATE ON roots BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  }
  auto answer = run("rename_source_folder", {{"path", source.string()}, {"name", "Quelle"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error(), "gesperrt");
  // Disk and catalogue have to agree after the failure: the folder is at its old place, the new
  // name is gone, and the snapshot shows no half-rewritten rows.
  EXPECT_TRUE(fs::is_directory(source));
  EXPECT_FALSE(fs::exists(dir.path() / "Quelle"));
  EXPECT_EQ(snapshot(), before);
}

// Root only: the other file system is a small tmpfs the test mounts.
TEST_F(SourceFolders, AMoveToAnotherFileSystemIsRefusedInGermanAndChangesNothing) {
  const fs::path other = dir.path() / "Platte";
  fs::create_directories(other);
  // Mounting needs rights an ordinary user lacks, so the test is skipped there and not failed.
  if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "no tmpfs: " << errno;
  auto answer = run("move_source_folder", {{"path", p("Urlaub")}, {"targetParent", other.string()}});
  ::umount2(other.c_str(), MNT_DETACH);
  // The tmpfs is already detached at this point, so the temporary folder can be removed whatever
  // the checks below say. A rename cannot cross file systems, hence a message of its own for this
  // case.
  EXPECT_EQ(answer.error(),
            "Ordner konnte nicht umbenannt werden: Das Ziel liegt auf einem anderen Laufwerk. Ordner werden "
            "nur innerhalb eines Laufwerks verschoben.");
  EXPECT_TRUE(fs::exists(p("Urlaub/a.jpg")));
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SourceFolders, ReassignTakesOverAMovedSubfolderAsANewRoot) {
  fs::path outside = dir.path() / "extern" / "Urlaub";
  fs::create_directories(outside.parent_path());
  // The move happens behind the catalogue's back, as a user would do it in a file manager. The
  // command then has to adjust rows only.
  fs::rename(p("Urlaub"), outside);
  auto answer =
      run("reassign_source_folder", {{"path", p("Urlaub") + "/"}, {"destination", outside.string()}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, outside.string());
  auto db = connect();
  // The new place lies in no known root, so a root must appear for it, named after the last path
  // component.
  auto root =
      db::query_int(db, "SELECT id FROM roots WHERE path=?1 AND display_name='Urlaub'", outside.string());
  ASSERT_TRUE(root);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets WHERE root_id=?1", *root), 2);
  // The tables planted in the setup, queried at the new place; each must have exactly one row
  // there. The third query finds c.jpg, whose original path moves along although the asset itself
  // was never in the folder.
  for (const char* place : {"SELECT COUNT(*) FROM excluded_folders WHERE path=?1 || '/weg'",
                            "SELECT COUNT(*) FROM folder_asset_order WHERE folder_path=?1",
                            "SELECT COUNT(*) FROM assets WHERE trash_original_path=?1 || '/tief/b.jpg'",
                            "SELECT COUNT(*) FROM catalog_folders WHERE path=?1"})
    EXPECT_EQ(db::query_int(db, place, outside.string()), 1) << place;
  // The prefix sibling and the case sibling kept their paths.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets WHERE path IN (?1, ?2)", p("Urlaub 2/c.jpg"),
                          p("urlaub/d.jpg")),
            2);
  // Equal after normalisation: nothing to do.
  auto same =
      run("reassign_source_folder", {{"path", outside.string()}, {"destination", outside.string() + "/"}});
  // The paths differ by a trailing "/" alone, so this succeeds and returns the path without it,
  // not the refusal for folders that lie inside each other.
  EXPECT_EQ(same.value, outside.string());
}

TEST_F(SourceFolders, ReassignARootOrIntoAnotherRoot) {
  // A root moved as a whole keeps its id and its assets' root.
  auto db = connect();
  // The id is read before the move, because the root's old path can no longer be looked up
  // afterwards.
  auto root = db::query_int(db, "SELECT id FROM roots WHERE path=?1", source.string());
  ASSERT_TRUE(root);
  fs::path moved = dir.path() / "Platte" / "Fotos";
  fs::create_directories(moved.parent_path());
  fs::rename(source, moved);
  auto answer =
      run("reassign_source_folder", {{"path", source.string()}, {"destination", moved.string() + "/"}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, moved.string());
  // Looked up by the old id: the row must have been updated in place, not deleted and inserted
  // again. Path and display name both follow the new folder, whose last component is "Fotos".
  EXPECT_EQ(db::query_text(db, "SELECT path || ' ' || display_name FROM roots WHERE id=?1", *root),
            moved.string() + " Fotos");
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM roots"), 1);
  // The assets were reached through root_id before and still are. GLOB compares by case and treats
  // neither "%" nor "_" as a wildcard.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets WHERE root_id=?1 AND path GLOB ?2 || '/*'", *root,
                          moved.string()),
            8);

  // A subfolder moved into another root takes that root's id; the longest enclosing root wins.
  fs::path other = dir.path() / "Andere";
  fs::create_directories(other / "innen");
  // Both roots enclose the target of the next move, one nested in the other, so the choice between
  // them has to be made by length.
  db::execute(db, "INSERT INTO roots(path, display_name) VALUES(?1, 'Andere'), (?2, 'innen')", other.string(),
              (other / "innen").string());
  auto inner = db::query_int(db, "SELECT id FROM roots WHERE path=?1", (other / "innen").string());
  fs::rename(moved / "Grüße", other / "innen" / "Grüße");
  auto into = run("reassign_source_folder", {{"path", (moved / "Grüße").string()},
                                             {"destination", (other / "innen" / "Grüße").string()}});
  ASSERT_TRUE(into.ok) << into.error();
  EXPECT_EQ(
      db::query_int(db, "SELECT root_id FROM assets WHERE path=?1", (other / "innen/Grüße/h.jpg").string()),
      *inner);
  // The moved root, Andere and innen. The reassigned subfolder must not have added a root of its
  // own.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM roots"), 3);
}

TEST_F(SourceFolders, ExcludedFoldersAreListedAndRestored) {
  auto db = connect();
  // Together with the two rows from the setup this makes four exclusions. Urlaub now encloses
  // another excluded folder, and Urlaub_/x does not exist on disk.
  db::execute(db, "INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 2, 1), (?2, 0, 1)",
              p("Urlaub"), p("Urlaub_/x"));
  // Marks the thumbnails of all assets, so that the count after the restore shows how many were
  // reset.
  db::execute(db, "UPDATE assets SET thumb_path='/t.jpg', thumbnail_version=2");
  // Creates the folder on disk so that it is listed as present; the setup inserted just the row.
  fs::create_directories(p("Urlaub/weg"));

  auto listed = run("list_excluded_folders", {{"parentPath", p("Urlaub") + "/"}});
  ASSERT_TRUE(listed.ok) << listed.error();
  // The folder asked for is listed too, under a fixed label in place of a relative path. "Urlaub
  // 2/weg" must be absent. Comparing the dumped text checks the order of the keys as well.
  EXPECT_EQ(listed.value.dump(),
            Json::parse(R"([{"path":")" + p("Urlaub") +
                        R"(","relative_path":"Dieser Ordner","asset_count":2,"is_missing":false},)"
                        R"({"path":")" +
                        p("Urlaub/weg") + R"(","relative_path":"weg","asset_count":3,"is_missing":false}])")
                .dump());
  auto root_list = run("list_excluded_folders", {{"parentPath", source.string()}});
  EXPECT_EQ(root_list.value.size(), 4u);
  // The list is sorted by path, and "_" comes after both the blank and "/", so Urlaub_/x is last
  // of the four.
  EXPECT_EQ(root_list.value[3]["relative_path"], "Urlaub_/x");
  EXPECT_EQ(root_list.value[3]["is_missing"], true);

  auto restored =
      run("restore_excluded_folders", {{"paths", {p("Urlaub") + "/", p("Urlaub/weg"), p("Urlaub/weg")}}});
  ASSERT_TRUE(restored.ok) << restored.error();
  // Three paths are passed, one of them twice and one inside another, yet one exclusion row goes:
  // four before, three after.
  EXPECT_EQ(restored.value, 1);
  // Urlaub holds two assets, a.jpg and tief/b.jpg, and Urlaub/weg holds none. Their thumbnails are
  // reset while those of the other six assets keep their mark.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE thumb_path IS NULL AND thumbnail_version=0"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM excluded_folders"), 3);
}

}  // namespace
}  // namespace lumora::import

namespace lumora::import {
namespace {

// Takes over the files, the planted rows and the snapshot of the base fixture; the separate name
// only groups the tests on removal.
class RemovingFolders : public SourceFolders {};

TEST_F(RemovingFolders, ASubfolderIsExcludedAndStaysOutThroughARefreshUntilRestored) {
  auto answer = run("remove_root_folder", {{"path", p("Urlaub")}});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value, 2);
  // Exactly the two media below the folder went; the prefix and case siblings stayed, files stayed.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 6);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path='" + p("Urlaub 2/c.jpg") + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path='" + p("urlaub/d.jpg") + "'"), 1);
  EXPECT_TRUE(fs::exists(p("Urlaub/tief/b.jpg")));
  // The exclusion records how many media were taken out, which is the number the list shows later.
  EXPECT_EQ(count("SELECT COUNT(*) FROM excluded_folders WHERE path='" + p("Urlaub") + "' AND asset_count=2"),
            1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM catalog_folders WHERE path='" + p("Urlaub") + "'"), 0);

  import_folder(source.string(), true);
  // The files are still on disk, so it is the exclusion that keeps the refresh from bringing them
  // back. GLOB respects case; LIKE would also count urlaub/d.jpg.
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path GLOB '*/Urlaub/*'"), 0);

  auto listed = run("list_excluded_folders", {{"parentPath", source.string()}});
  ASSERT_TRUE(listed.ok) << listed.error();
  EXPECT_EQ(listed.value[0]["path"], p("Urlaub"));
  EXPECT_EQ(listed.value[0]["relative_path"], "Urlaub");
  EXPECT_EQ(listed.value[0]["asset_count"], 2);
  EXPECT_EQ(listed.value[0]["is_missing"], false);

  auto restored = run("restore_excluded_folders", {{"paths", {p("Urlaub")}}});
  ASSERT_TRUE(restored.ok) << restored.error();
  EXPECT_EQ(restored.value, 1);
  // Restoring lifts the exclusion, and the media are read in again from disk by this second
  // refresh.
  import_folder(source.string(), true);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path GLOB '*/Urlaub/*'"), 2);
}

TEST_F(RemovingFolders, RootsCatalogueFoldersAndVanishedSubfolders) {
  // A top-level root leaves no exclusion; a trailing "/" finds the media but not the root row.
  auto trailing = run("remove_root_folder", {{"path", source.string() + "/"}});
  ASSERT_TRUE(trailing.ok) << trailing.error();
  EXPECT_EQ(trailing.value, 8);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE trash_original_path IS NULL"), 0);
  // The media went with the first call, so the count is 0. This is still a success, because the
  // root row itself matches now.
  auto exact = run("remove_root_folder", {{"path", source.string()}});
  ASSERT_TRUE(exact.ok) << exact.error();
  EXPECT_EQ(exact.value, 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM roots"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM excluded_folders WHERE path='" + source.string() + "'"), 0);

  // With neither media nor a root row left there is nothing to remove, and that is reported as an
  // error, unlike the 0 just above.
  auto again = run("remove_root_folder", {{"path", source.string()}});
  EXPECT_EQ(again.error(), "Ordner nicht im Katalog gefunden");
}

TEST_F(RemovingFolders, AVanishedSubfolderLosesItsExclusionAndACatalogueFolderAloneCounts0) {
  auto made = run("create_source_subfolder", {{"parentPath", p("Grüße")}, {"name", "leer"}});
  ASSERT_TRUE(made.ok) << made.error();
  // A folder known through its catalogue row alone is removed with count 0 and is not taken for an
  // unknown one.
  auto empty = run("remove_root_folder", {{"path", p("Grüße/leer")}});
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.value, 0);

  fs::remove_all(p("Urlaub 2"));
  {
    auto db = connect();
    // An older exclusion for the same folder, with a count of 9 that fits nothing, so a surviving
    // row could not be mistaken for a new one.
    db::execute(db, "INSERT INTO excluded_folders(path, asset_count, excluded_at) VALUES(?1, 9, 1)",
                p("Urlaub 2"));
  }
  auto gone = run("remove_root_folder", {{"path", p("Urlaub 2")}});
  ASSERT_TRUE(gone.ok) << gone.error();
  // The one asset is c.jpg; its row goes although the file had already vanished.
  EXPECT_EQ(gone.value, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM excluded_folders WHERE path='" + p("Urlaub 2") + "'"), 0);
  // The exclusion below the vanished folder is not this folder's own row and stays.
  EXPECT_EQ(count("SELECT COUNT(*) FROM excluded_folders WHERE path='" + p("Urlaub 2/weg") + "'"), 1);
}

TEST_F(RemovingFolders, CollectionsLeftEmptyGoWithTheirEmptyParents) {
  {
    auto db = connect();
    // Oben holds Mitte, which holds Nur Urlaub; the other two stand alone. Gemischt gets one asset
    // inside the removed folder and one outside, and Leer daneben is empty from the start.
    db.exec(
        "INSERT INTO nodes(id, parent_id, name, created_at) VALUES (1, NULL, 'Oben', 0), (2, 1, 'Mitte', 0), "
        "(3, 2, 'Nur Urlaub', 0), (4, NULL, 'Gemischt', 0), (5, NULL, 'Leer daneben', 0)");
    db::execute(
        db, "INSERT INTO node_assets(node_id, asset_id, added_at) SELECT 3, id, 0 FROM assets WHERE path=?1",
        p("Urlaub/a.jpg"));
    db::execute(
        db,
        "INSERT INTO node_assets(node_id, asset_id, added_at) SELECT 4, id, 0 FROM assets WHERE path IN "
        "(?1, ?2)",
        p("Urlaub/a.jpg"), p("Grüße/h.jpg"));
  }
  auto answer = run("remove_root_folder", {{"path", p("Urlaub")}});
  ASSERT_TRUE(answer.ok) << answer.error();
  auto db = connect();
  std::vector<std::string> names;
  db::Statement s(db, "SELECT name FROM nodes ORDER BY id");
  while (s.step()) names.push_back(s.text(0));
  // Nur Urlaub loses its one asset and goes, which empties Mitte and then Oben. Gemischt keeps
  // h.jpg. Leer daneben stays because this removal did not empty it: being empty alone is no
  // reason to delete a collection.
  EXPECT_EQ(names, (std::vector<std::string>{"Gemischt", "Leer daneben"}));
}

TEST_F(RemovingFolders, AFailureKeepsEveryRowAndTheThumbnailsWhichGoOnlyWithTheCommit) {
  auto db = connect();
  auto dirs = catalog_cache_dirs(*state, db);
  ASSERT_TRUE(dirs) << dirs.error_message();
  auto uuid = db::query_text(db, "SELECT asset_uuid FROM assets WHERE path=?1", p("Urlaub/a.jpg"));
  ASSERT_TRUE(uuid);
  fs::path thumb = fs::path(dirs->thumbnails) / (*uuid + ".jpg");
  std::ofstream(thumb) << "jpeg";

  // The failure strikes at the folder rows, so changes made to other tables in the same removal
  // have to be rolled back.
  db.exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON catalog_folders BEGIN SELECT RAISE(ABORT, 'gesperrt'); END");
  auto answer = run("remove_root_folder", {{"path", p("Urlaub")}});
  EXPECT_EQ(answer.error(), "gesperrt");
  EXPECT_EQ(snapshot(), before);
  // A deleted file cannot be rolled back like a row, so thumbnails may go only once the commit has
  // succeeded.
  EXPECT_TRUE(fs::exists(thumb));

  db.exec("DROP TRIGGER refuse");
  // The same call without the trigger shows that the thumbnail does get deleted, so the check
  // above was not passing merely because the command ignores the file.
  ASSERT_TRUE(run("remove_root_folder", {{"path", p("Urlaub")}}).ok);
  EXPECT_FALSE(fs::exists(thumb));
}

}  // namespace
}  // namespace lumora::import
