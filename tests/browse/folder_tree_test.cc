// The folder tree from the catalogue rows alone: which folders appear, their parents, depths and
// cumulative counts, byte order, and that every folder's count is what its folder scope lists.
#include "browse/folder_tree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "browse/asset_listing.h"
#include "browse/catalog_rows.h"
#include "testing/temp_dir.h"

namespace lumora::browse {
namespace {

using testing::insert_asset;
using testing::insert_row;

// Builds small catalogues from rows alone and checks the list that list_folders_from_connection
// makes of the roots, assets and catalog_folders tables. Expected holds the fields written out by
// hand, compared entry by entry in list order. Counts are also held against independent sources:
// count_assets_for_scope for the same folder and, after each write, a list made with the
// folder_asset_counts table dropped. The last test checks that a table that cannot be read gives
// an error and no partial list.
struct Expected {
  std::string path;
  std::optional<std::string> parent;
  std::string name;
  std::int64_t depth;
  std::int64_t count;
};

TEST(FolderTree, EmptyCatalogueHasOnlyTheTrash) {
  // Declared before the connection, so that it is destroyed after the connection to the file
  // inside it.
  testing::TempDir dir;
  auto db = testing::new_catalog(dir.file("c.sqlite3"));
  auto folders = list_folders_from_connection(db).value();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(Json(folders[0]).dump(),
            R"({"path":"__catalog_trash__","parent_path":null,"name":"Papierkorb","depth":0,"asset_count":0,)"
            R"("is_missing":false,"is_trash":true})");
}

TEST(FolderTree, ListsRootsFoldersBetweenAndRecordedFoldersWithCumulativeCounts) {
  testing::TempDir dir;
  std::string path = dir.file("c.sqlite3");
  auto db = testing::new_catalog(path);
  for (const char* root : {"/Fotos", "/A", "/A/B", "/Musik/"}) {
    // Every root gets the display name "x", yet the names expected below are the last parts of the
    // paths: the tree does not take them from display_name.
    insert_row(db, "roots", {{"path", root}, {"display_name", "x"}});
  }
  // Six of these lie at some depth under /Fotos, which gives its count of 6. /Anderswo is under no
  // root, so its item appears in no folder.
  for (const char* asset :
       {"/Fotos/2024/Urlaub/a.jpg", "/Fotos/2024/Urlaub/b.jpg", "/Fotos/B/x.jpg", "/Fotos/a b/y.jpg",
        "/Fotos/a/x/z.jpg", "/A/B/C/m.jpg", "/Musik/s.mp3", "/Anderswo/q.jpg", "/Fotos/top.jpg"}) {
    insert_asset(db, {{"path", asset}});
  }
  // Trashed: counted only in the trash entry, in the home trash or a mount's trash of this user.
  ::setenv("XDG_DATA_HOME", "/home/u/.local/share", 1);
  insert_asset(
      db, {{"path", "/home/u/.local/share/Trash/files/t.jpg"}, {"trash_original_path", "/Fotos/B/t.jpg"}});
  insert_asset(db, {{"path", "/mnt/Platte/.Trash-" + std::to_string(::getuid()) + "/files/u.jpg"},
                    {"trash_original_path", "/Fotos/B/u.jpg"}});
  // A recorded folder brings in the folders between it and its root, so Leer appears with a count
  // of 0. /Nirgends/Ordner has no root above it and is left out.
  for (const char* folder : {"/Fotos/Leer/Unter", "/Nirgends/Ordner"}) {
    insert_row(db, "catalog_folders", {{"path", folder}, {"created_at", 1}});
  }

  // The order is that of the whole path's bytes, not a walk of the tree: "/Fotos/a b" stands
  // between "/Fotos/a" and its child "/Fotos/a/x", so a folder's children need not follow it
  // directly.
  const std::vector<Expected> expected = {
      {"/A", std::nullopt, "A", 0, 1},
      {"/A/B", "/A", "B", 1, 1},  // a nested root counts from the outer one
      {"/A/B/C", "/A/B", "C", 2, 1},
      {"/Fotos", std::nullopt, "Fotos", 0, 6},
      {"/Fotos/2024", "/Fotos", "2024", 1, 2},
      {"/Fotos/2024/Urlaub", "/Fotos/2024", "Urlaub", 2, 2},
      {"/Fotos/B", "/Fotos", "B", 1, 1},  // upper case sorts first; the items trashed from it count nowhere
      {"/Fotos/Leer", "/Fotos", "Leer", 1, 0},
      {"/Fotos/Leer/Unter", "/Fotos/Leer", "Unter", 2, 0},
      {"/Fotos/a", "/Fotos", "a", 1, 1},
      {"/Fotos/a b", "/Fotos", "a b", 1, 1},  // space before "/" in byte order
      {"/Fotos/a/x", "/Fotos/a", "x", 2, 1},
      {"/Musik", std::nullopt, "Musik", 0, 1},  // the root's trailing "/" normalised away
  };
  auto folders = list_folders_from_connection(db).value();
  // The extra entry is the trash, checked after the loop. ASSERT stops the test here on a wrong
  // size, which keeps folders[i] within bounds.
  ASSERT_EQ(folders.size(), expected.size() + 1);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(folders[i], (FolderEntry{e.path, e.parent, e.name, e.depth, e.count})) << e.path;
    AssetScope scope;
    // The scope includes subfolders by default, so its count is comparable with the cumulative
    // one: 6 for /Fotos, although only top.jpg lies directly in it.
    scope.folder_path = e.path;
    EXPECT_EQ(count_assets_for_scope(path, scope).value(), e.count) << e.path << " against its scope";
  }
  const auto& trash = folders.back();
  EXPECT_TRUE(trash.is_trash);
  EXPECT_EQ(trash.asset_count, 2);
  AssetScope trash_scope;
  trash_scope.folder_path = std::string(kCatalogTrashKey);
  // The two agree because both trashed files lie in this user's trash folders. The scope goes by
  // the trash mark alone, so a marked row whose file lies elsewhere would raise only the scope's
  // count.
  EXPECT_EQ(count_assets_for_scope(path, trash_scope).value(), trash.asset_count);
}

// The catalogue keeps each folder's direct count through every write of the items; the tree built
// from them is the tree built from every item's path, odd paths included.
TEST(FolderTree, KeptCountsAreWhatTheItemsPathsGiveAfterEveryChange) {
  testing::TempDir dir;
  auto db = testing::new_catalog(dir.file("c.sqlite3"));
  // With "/" as a root beside /Fotos, items outside /Fotos such as /top.jpg count as well, and
  // /Fotos is a nested root.
  for (const char* root : {"/Fotos", "/"}) insert_row(db, "roots", {{"path", root}, {"display_name", "x"}});
  // Without the counts table the list falls back on the items' paths, which gives the reference
  // value. SQLite can roll back a DROP TABLE, so the table is there again, with its rows, for the
  // next step.
  auto from_paths = [&] {
    db::Savepoint without(db, "without_counts");
    db.exec("DROP TABLE folder_asset_counts");
    auto folders = list_folders_from_connection(db).value();
    return folders;  // the savepoint rolls the drop back
  };
  auto check = [&](const char* after) {
    SCOPED_TRACE(after);
    EXPECT_EQ(list_folders_from_connection(db).value(), from_paths());
    // A folder that loses its last item must lose its row too; a leftover 0 or a negative count
    // would mean that an update was missed or applied twice.
    EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM folder_asset_counts WHERE assets<=0").value(), 0);
  };
  std::vector<std::int64_t> ids;
  // The odd ones: a path ending in a slash, one without any folder, the bare root, a byte that is
  // not valid UTF-8, and the two bytes of one UTF-8 letter split by a slash. Later steps use the
  // ids by position here.
  for (const char* path : {"/Fotos/a/1.jpg", "/Fotos/a/2.jpg", "/Fotos/b/3.jpg", "/Fotos/x/y/", "/top.jpg",
                           "ohne-ordner.jpg", "/", "/Fotos/caf\xE9/4.jpg", "/Fotos/\xC3/\xA9.jpg"}) {
    ids.push_back(insert_asset(db, {{"path", path}}));
  }
  check("inserts");
  // Plain SQL with no call to adjust the counts, so they have to follow from the write itself.
  auto set = [&](const std::string& assignments, std::int64_t id) {
    db.exec("UPDATE assets SET " + assignments + " WHERE id=" + std::to_string(id));
  };
  set("path='/Fotos/b/1.jpg'", ids[0]);
  check("a move to another folder");
  set("path='/home/u/.local/share/Trash/files/2.jpg', trash_original_path='/Fotos/a/2.jpg'", ids[1]);
  check("the last item of a folder trashed");
  set("path='/Fotos/a/2.jpg', trash_original_path=NULL", ids[1]);
  check("restored");
  set("trash_original_path='/Fotos/b/3.jpg'", ids[2]);
  set("path='/Fotos/c/3.jpg'", ids[2]);
  set("rating=4", ids[3]);
  // Marking 3.jpg as trashed takes it out of /Fotos/b; its move to /Fotos/c while trashed must add
  // nothing there, and a rating must change no count.
  check("a trashed item moved, another rated");
  db.exec("DELETE FROM assets WHERE id IN (" + std::to_string(ids[0]) + "," + std::to_string(ids[2]) + ")");
  check("deletions");
  // Literal values, independent of the tree code. /Fotos/a keeps the restored 2.jpg. /Fotos/b lost
  // 3.jpg to the trash mark and 1.jpg to the deletion, so it has no row. "/Fotos/x/y/" counts in
  // /Fotos/x: its final slash does not make y a folder.
  EXPECT_EQ(db::query_text(
                db,
                "SELECT group_concat(folder || '=' || assets, ' ') FROM (SELECT * FROM "
                "folder_asset_counts WHERE folder IN ('/Fotos/a', '/Fotos/b', '/Fotos/x') ORDER BY folder)")
                .value(),
            "/Fotos/a=1 /Fotos/x=1");
}

TEST(FolderTree, AnUnreadableTableFailsTheWholeList) {
  testing::TempDir dir;
  auto db = testing::new_catalog(dir.file("c.sqlite3"));
  insert_row(db, "roots", {{"path", "/Fotos"}, {"display_name", "x"}});
  insert_asset(db, {{"path", "/Fotos/a.jpg"}});
  // The roots and assets tables can still be read, so a list without the recorded folders would be
  // possible; SQLite's error has to come through instead.
  db.exec("DROP TABLE catalog_folders");
  EXPECT_EQ(list_folders_from_connection(db).error_message(), "no such table: catalog_folders");
}

}  // namespace
}  // namespace lumora::browse
