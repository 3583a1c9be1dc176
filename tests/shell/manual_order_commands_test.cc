// The hand-made orders of collections and folders through the real command table, and the grid's
// listing in them.
#include <map>

#include "collection_fixture.h"

namespace lumora::shell {
namespace {

using Ids = std::vector<std::int64_t>;

class ManualOrderTest : public CollectionFixture {
 protected:
  // A collection whose members are the assets 10 … 14, in that stored order.
  std::int64_t worked_example_collection() {
    // The assets get fixed ids, so the drag cases can name them as plain numbers. Whoever calls
    // this again in one test must first empty the tables, as the drag loop does.
    auto node = collection("Beispiel");
    for (std::int64_t id = 10; id <= 14; ++id)
      asset("/Beispiel/" + std::to_string(id) + ".jpg", {{"id", id}});
    ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {10, 11, 12, 13, 14}}});
    return node;
  }
  Ids order(std::int64_t node) { return ok("list_collection_asset_order", {{"nodeId", node}}).get<Ids>(); }
  // Sorted by position and without asset ids, this shows which numbers are in use, including gaps
  // and ties, but not who holds them. Use order() for that.
  Ids positions(std::int64_t node) {
    return ids("SELECT position FROM node_assets WHERE node_id=?1 ORDER BY position", node);
  }
  Ids folder(const std::string& path, bool subfolders = true) {
    return ok("list_folder_asset_order", {{"folderPath", path}, {"includeSubfolders", subfolders}})
        .get<Ids>();
  }
  // Reads the table directly with the key exactly as given. It therefore shows under which
  // spelling of a folder an order was stored, which folder() cannot, as it goes through the
  // command.
  std::map<std::int64_t, std::int64_t> folder_rows(const std::string& key) {
    db::Statement s(db, "SELECT asset_id, position FROM folder_asset_order WHERE folder_path=?1");
    s.bind(1, key);
    std::map<std::int64_t, std::int64_t> out;
    while (s.step()) out[s.int64(0)] = s.int64(1);
    return out;
  }
  // A null initial order means that the caller sends no shown order, so the drag starts from the
  // stored one. A list makes the drag start from that list instead.
  Json reorder_folder(const std::string& path, Ids dragged, std::int64_t target, bool after,
                      Json initial = nullptr, bool subfolders = true) {
    return Json{{"folderPath", path},  {"includeSubfolders", subfolders},
                {"assetIds", dragged}, {"targetAssetId", target},
                {"placeAfter", after}, {"initialOrder", initial}};
  }
};

// One drag and its outcome, starting from the order 10, 11, 12, 13, 14. Collections and folders
// share the table, so both have to follow the same rule.
struct DragCase {
  const char* name;
  Ids dragged;
  std::int64_t target;
  bool after;
  Ids expected;
};

// The drag of the worked example: the moved block keeps the stored order, not the order dragged.
const std::vector<DragCase> kDragCases = {
    {"before the first", {13, 11}, 10, false, {11, 13, 10, 12, 14}},
    {"after the first", {13, 11}, 10, true, {10, 11, 13, 12, 14}},
    {"after the last", {13, 11}, 14, true, {10, 12, 14, 11, 13}},
    {"repeated ids count once", {11, 13, 11}, 12, false, {10, 11, 13, 12, 14}},
};

TEST_F(ManualOrderTest, CollectionDragFollowsTheWorkedExampleAndNumbersFromZero) {
  for (const auto& c : kDragCases) {
    SCOPED_TRACE(c.name);
    // Each case builds the collection again with the same asset ids, so the rows of the case
    // before must go first.
    db::execute(db, "DELETE FROM nodes");
    db::execute(db, "DELETE FROM assets");
    auto node = worked_example_collection();
    // Neighbouring positions end up three apart and no longer start at zero: 2, for example,
    // becomes 13. The check for 0 to 4 below can then pass only if the drag renumbers every
    // member.
    db::execute(db, "UPDATE node_assets SET position=position*3+7");  // gaps that the drag closes
    EXPECT_EQ(
        ok("reorder_assets",
           {{"nodeId", node}, {"assetIds", c.dragged}, {"targetAssetId", c.target}, {"placeAfter", c.after}}),
        nullptr);
    // For "before the first", taking out 11 and 13 leaves 10, 12, 14. The block goes in ahead of
    // 10 as 11, 13, although the request named 13 first.
    EXPECT_EQ(order(node), c.expected);
    EXPECT_EQ(positions(node), (Ids{0, 1, 2, 3, 4}));
  }
}

TEST_F(ManualOrderTest, FolderDragFollowsTheSameWorkedExample) {
  // The assets are made once for all cases, because only the order rows change between them.
  for (std::int64_t id = 10; id <= 14; ++id) asset("/Fotos/" + std::to_string(id) + ".jpg", {{"id", id}});
  for (const auto& c : kDragCases) {
    SCOPED_TRACE(c.name);
    // A full write puts back the starting order, so no case builds on the drag before it.
    ok("set_folder_asset_order", {{"folderPath", "/Fotos"}, {"assetIds", {10, 11, 12, 13, 14}}});
    EXPECT_EQ(ok("reorder_folder_assets", reorder_folder("/Fotos", c.dragged, c.target, c.after)), nullptr);
    EXPECT_EQ(folder("/Fotos"), c.expected);
    auto rows = folder_rows("/Fotos");
    // The size must be certain before the loop, because operator[] on a map adds a missing id with
    // position 0, which would pass as a correct first place.
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < c.expected.size(); ++i)
      EXPECT_EQ(rows[c.expected[i]], static_cast<std::int64_t>(i));
  }
}

// The cases run one after another on the same collection, which works only because none of them
// may write anything.
TEST_F(ManualOrderTest, CollectionDragRefusalsAndTheDropOntoADraggedMemberChangeNothing) {
  auto node = worked_example_collection();
  auto stranger = asset("/Anderswo/x.jpg");
  db::execute(
      db, "UPDATE node_assets SET position=CASE asset_id WHEN 12 THEN 9 WHEN 13 THEN 9 ELSE asset_id END");
  const Ids before = positions(node);
  // The answer is null for an accepted request and the message for a refused one, so a single
  // comparison covers both outcomes.
  struct Case {
    Ids dragged;
    std::int64_t target;
    Json answer;
  };
  // The first case drops a block onto one of its own members, which is accepted and does nothing.
  // An empty drag and a drag of strangers only get the same refusal, and a target outside the
  // collection has its own.
  const std::vector<Case> cases = {
      {{11, 13}, 13, nullptr},
      {{}, 10, "Die gezogenen Medien gehören nicht zu dieser Sammlung"},
      {{stranger, 999}, 10, "Die gezogenen Medien gehören nicht zu dieser Sammlung"},
      {{11}, stranger, "Zielbild nicht in der Sammlung gefunden"},
      {{11}, 999, "Zielbild nicht in der Sammlung gefunden"},
  };
  for (const auto& c : cases) {
    auto answer =
        run("reorder_assets",
            {{"nodeId", node}, {"assetIds", c.dragged}, {"targetAssetId", c.target}, {"placeAfter", false}});
    EXPECT_EQ(answer.value, c.answer) << Json(c.dragged).dump() << " onto " << c.target;
    // The positions start as 9, 9, 10, 11, 14. A drag that renumbered without moving anything
    // would turn them into 0 to 4 and show up here.
    EXPECT_EQ(positions(node), before) << "gaps and ties stay";
  }
  // An unknown collection has no members, so it gets the same answer as a drag of strangers.
  EXPECT_EQ(run("reorder_assets",
                {{"nodeId", 999}, {"assetIds", {11}}, {"targetAssetId", 10}, {"placeAfter", false}})
                .error(),
            "Die gezogenen Medien gehören nicht zu dieser Sammlung");

  // One member among strangers is enough; the strangers are left out.
  ok("reorder_assets",
     {{"nodeId", node}, {"assetIds", {stranger, 14}}, {"targetAssetId", 10}, {"placeAfter", false}});
  // The tie at 9 goes to the smaller id, so the stored order was 12, 13, 10, 11, 14. Moving 14
  // before 10 gives this result, and the stranger does not appear in it.
  EXPECT_EQ(order(node), (Ids{12, 13, 14, 10, 11}));
}

TEST_F(ManualOrderTest, StoredOrdersReadBackAndAFullOrderRestoresExactly) {
  // Reading the order of an unknown collection is no error and gives an empty list.
  EXPECT_EQ(order(999), Ids{});
  auto node = worked_example_collection();
  // Ties go to the smaller id; a member in the Trash keeps its place.
  db::execute(db, "UPDATE node_assets SET position=CASE asset_id WHEN 14 THEN 0 WHEN 12 THEN 0 ELSE 8 END");
  db::execute(db, "UPDATE assets SET trash_original_path=path WHERE id=12");
  const Ids read = order(node);
  // 12 and 14 share position 0 while 10, 11 and 13 share 8, so within each group the id decides.
  // Asset 12 is listed although it is marked as trashed.
  EXPECT_EQ(read, (Ids{12, 14, 10, 11, 13}));

  ok("reorder_assets", {{"nodeId", node}, {"assetIds", {12}}, {"targetAssetId", 13}, {"placeAfter", true}});
  EXPECT_EQ(order(node), (Ids{14, 10, 11, 13, 12}));
  // This is the undo path: the list read before the drag is written back whole and must bring back
  // the same order, with the trashed member in its place.
  EXPECT_EQ(ok("set_collection_asset_order", {{"nodeId", node}, {"assetIds", read}}), nullptr);
  EXPECT_EQ(order(node), read);

  const Ids stored = positions(node);
  // An empty list leaves a collection's positions alone. For a folder the same request clears the
  // order, as the folder key test shows.
  ok("set_collection_asset_order", {{"nodeId", node}, {"assetIds", Json::array()}});
  EXPECT_EQ(positions(node), stored);

  auto stranger = asset("/Anderswo/x.jpg");
  ok("set_collection_asset_order", {{"nodeId", node}, {"assetIds", {11, stranger, 13, 11}}});
  // Positions are indexes into the list as sent. The stranger uses up index 1, 13 gets 2, and the
  // repeated 11 ends with its last index, 3.
  EXPECT_EQ(ids("SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=11", node), Ids{3});
  EXPECT_EQ(ids("SELECT position FROM node_assets WHERE node_id=?1 AND asset_id=13", node), Ids{2});
  // Setting an order never adds a member: the stranger is passed over without an error.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM node_assets WHERE asset_id=?1", stranger), 0);
}

TEST_F(ManualOrderTest, FolderDragChecksEveryDraggedIdAndRebasesOnTheShownOrder) {
  // Maps the number in the file name to the id the database gave out, so that the expectations
  // below can be read by file number.
  std::map<int, std::int64_t> id;
  for (int n : {1, 2, 3}) id[n] = asset("/Fotos/" + std::to_string(n) + ".jpg");
  id[9] = asset("/Anderswo/9.jpg");
  ok("set_folder_asset_order", {{"folderPath", "/Fotos"}, {"assetIds", {id[2], id[1], id[3]}}});
  const auto rows = folder_rows("/Fotos");

  const std::string outside = "Die gezogenen Dateien gehören nicht zu diesem Ordner";
  struct Case {
    Json args;
    Json answer;
  };
  // Folders are stricter than collections: a single outsider among the dragged ids refuses the
  // whole drag. The last case drops a block onto its own member while sending a different shown
  // order, and that order must not be stored either.
  const std::vector<Case> refused = {
      {reorder_folder("/Fotos", {id[1], id[9]}, id[2], false), outside},
      {reorder_folder("/Fotos", {}, id[2], false), outside},
      {reorder_folder("/Fotos", {id[1]}, id[9], false), "Zieldatei nicht in diesem Ordner gefunden"},
      {reorder_folder("/Fotos", {id[1], id[3]}, id[3], true, Json{id[3], id[1], id[2]}), nullptr},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(run("reorder_folder_assets", c.args).value, c.answer) << c.args.dump();
    // Comparing ids together with positions also catches a rewrite that keeps the same set of
    // numbers.
    EXPECT_EQ(folder_rows("/Fotos"), rows) << "nothing written, not even a rebased order";
  }

  // The shown order [3, 9, 3, 1] over a scope of 1, 2, 3 is the base [3, 1, 2]; a repeated drag id counts
  // once.
  ok("set_folder_asset_order", {{"folderPath", "/Fotos"}, {"assetIds", {id[1], id[2], id[3]}}});
  ok("reorder_folder_assets",
     reorder_folder("/Fotos", {id[2], id[2]}, id[1], false, Json{id[3], id[9], id[3], id[1]}));
  // From the base 3, 1, 2, moving 2 before 1 gives 3, 2, 1. Had the shown order been ignored, the
  // stored 1, 2, 3 would have become 2, 1, 3.
  EXPECT_EQ(folder("/Fotos"), (Ids{id[3], id[2], id[1]}));
}

TEST_F(ManualOrderTest, FolderOrdersLiveUnderOneKeyPerFolder) {
  // The creation order matters: while nothing is stored, the files are listed by ascending id, so
  // every drag here starts from top, deep, other.
  auto top = asset("Fotos/2024/a.jpg"), deep = asset("Fotos/2024/Juni/b.jpg"),
       other = asset("Fotos/2024/c.jpg");
  // With subfolders the whole subtree is ordered under the folder's own key.
  ok("reorder_folder_assets", reorder_folder("Fotos/2024/", {deep}, top, false));
  // The request had a trailing slash and the key has none.
  EXPECT_EQ(folder_rows("Fotos/2024"),
            (std::map<std::int64_t, std::int64_t>{{deep, 0}, {top, 1}, {other, 2}}));
  // The subfolder gets no rows of its own, even though one of its files was the one that was
  // moved.
  EXPECT_TRUE(folder_rows("Fotos/2024/Juni").empty());

  // The flat view replaces them with its own assets only.
  ok("reorder_folder_assets", reorder_folder("Fotos/2024", {other}, top, false, nullptr, false));
  // The row of the deep file is gone, since a write replaces everything under the key and the flat
  // view does not contain that file.
  EXPECT_EQ(folder_rows("Fotos/2024"), (std::map<std::int64_t, std::int64_t>{{other, 0}, {top, 1}}));
  // A file without a row is still listed, after all those that have one.
  EXPECT_EQ(folder("Fotos/2024/"), (Ids{other, top, deep}));

  // The backslash form of the folder writes the same key.
  ok("set_folder_asset_order", {{"folderPath", "Fotos\\2024"}, {"assetIds", {deep, other}}});
  EXPECT_EQ(folder("Fotos/2024/"), (Ids{deep, other, top}));

  // A full write stores exactly the list, or nothing when the list is not storable.
  for (const Json& bad : {Json{top, top}, Json{top, 999}}) {
    // The first list repeats an id and the second names an asset that does not exist. Both are
    // stopped by a database constraint and not by a check of their own, so only that part of the
    // message is compared.
    auto refused = run("set_folder_asset_order", {{"folderPath", "Fotos/2024"}, {"assetIds", bad}});
    EXPECT_FALSE(refused.ok) << bad.dump();
    EXPECT_NE(refused.error().find("constraint failed"), std::string::npos) << refused.error();
    // The two rows of the earlier write survive, so a failing write must not leave the folder
    // cleared or half filled.
    EXPECT_EQ(folder_rows("Fotos/2024").size(), 2u);
  }
  // The explicit length of 11 keeps the zero character and the text after it. Built from the bare
  // literal, the string would end after "Fotos".
  EXPECT_EQ(
      run("set_folder_asset_order", {{"folderPath", std::string("Fotos\0/2024", 11)}, {"assetIds", {top}}})
          .error(),
      "Der Ordnerpfad darf kein Nullzeichen enthalten");
  ok("set_folder_asset_order", {{"folderPath", "Fotos/2024"}, {"assetIds", Json::array()}});
  EXPECT_TRUE(folder_rows("Fotos/2024").empty());
  EXPECT_EQ(folder("Fotos/2024"), (Ids{top, deep, other})) << "back to ascending ids";

  // The catalogue's Trash view keeps its order like a folder.
  db::execute(db, "UPDATE assets SET trash_original_path=path");
  // The Trash view has no path on disk, so its fixed name serves as the folder key.
  ok("reorder_folder_assets", reorder_folder("__catalog_trash__", {other}, top, false));
  EXPECT_EQ(folder("__catalog_trash__"), (Ids{other, top, deep}));
}

TEST_F(ManualOrderTest, TheGridListsACollectionAndAFolderInTheirManualOrders) {
  auto parent = collection("Reisen");
  auto node = collection("Italien", parent);
  Ids members;
  for (int i = 0; i < 6; ++i) {
    // Each file is one second newer than the one before. Sorted by date, newest first, the list is
    // therefore exactly the members reversed, which no other order in this test equals.
    members.push_back(asset("/Italien/" + std::to_string(i) + ".jpg", {{"modified_at", 1700000000 + i}}));
  }
  ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", members}});
  // The first photo is now in both collections, so the listing with sub-collections also shows
  // that a shared member appears once.
  ok("add_assets_to_collection", {{"nodeId", parent}, {"assetIds", {members[0]}}});
  ok("reorder_assets", {{"nodeId", node},
                        {"assetIds", {members[4], members[1]}},
                        {"targetAssetId", members[0]},
                        {"placeAfter", false}});
  const Ids manual = {members[1], members[4], members[0], members[2], members[3], members[5]};
  // The scope is taken by value, so adding the paging and sort fields leaves the constants below
  // unchanged. The limit is far above the six files, so one page holds everything.
  auto page = [&](Json scope, const std::string& sort) {
    scope.update(Json{{"offset", 0}, {"limit", 200}, {"query", ""}, {"sortOrder", sort}});
    Ids out;
    for (const auto& record : ok("list_assets", scope)) out.push_back(record["id"].get<std::int64_t>());
    return out;
  };
  const Json direct = {{"collectionId", node}, {"includeSubfolders", false}};
  EXPECT_EQ(page(direct, "manual"), manual);
  // The descending form is the exact mirror of the manual order.
  EXPECT_EQ(page(direct, "manual_desc"), Ids(manual.rbegin(), manual.rend()));
  EXPECT_EQ(page(direct, "name_asc"), members);
  // With its sub-collections a collection has no one order of positions: the change date decides.
  const Json tree = {{"collectionId", parent}, {"includeSubfolders", true}};
  EXPECT_EQ(page(tree, "manual"), Ids(members.rbegin(), members.rend()));
  EXPECT_EQ(ok("count_assets", Json{{"query", ""}, {"collectionId", node}, {"includeSubfolders", false}}), 6);

  ok("reorder_folder_assets", reorder_folder("/Italien/", {members[5]}, members[0], false));
  // The folder has an order of its own: the collection's drag does not show in it, and only the
  // last file has moved to the front.
  EXPECT_EQ(page({{"folderPath", "/Italien"}, {"includeSubfolders", true}}, "manual"),
            (Ids{members[5], members[0], members[1], members[2], members[3], members[4]}));
}

}  // namespace
}  // namespace lumora::shell
