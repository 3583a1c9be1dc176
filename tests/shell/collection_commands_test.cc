// The collection tree and its members through the real command table, and the operations on a
// connection that statistics, catalogue merge and source-folder removal call.
#include <map>

#include "catalog/collections.h"
#include "collection_fixture.h"

namespace lumora::shell {
namespace {

// Adds to CollectionFixture read-back helpers that query the tables directly, so a command's
// effect is checked against the stored rows and not only against its own reply. Of the two ways to
// call a command, `ok` yields the result value, while `run` yields an outcome whose `error()` text
// can be compared.
class CollectionCommandsTest : public CollectionFixture {
 protected:
  // name → position of the children of `parent`, as stored.
  std::map<std::string, std::int64_t> positions_under(std::optional<std::int64_t> parent) {
    // IS instead of = because top-level collections have a NULL parent_id: with an empty `parent`
    // bound, = would match no row at all, while IS finds the top level.
    db::Statement s(db, "SELECT name, position FROM nodes WHERE parent_id IS ?1");
    s.bind(1, parent);
    std::map<std::string, std::int64_t> out;
    while (s.step()) out[s.text(0)] = s.int64(1);
    return out;
  }
  // Asset id → stored position. The map is ordered by id, not by position, so gaps and late
  // additions show up in the values.
  std::map<std::int64_t, std::int64_t> member_positions(std::int64_t node) {
    db::Statement s(db, "SELECT asset_id, position FROM node_assets WHERE node_id=?1");
    s.bind(1, node);
    std::map<std::int64_t, std::int64_t> out;
    while (s.step()) out[s.int64(0)] = s.int64(1);
    return out;
  }
  Json list() { return ok("list_collections"); }
};

TEST_F(CollectionCommandsTest, ListCountsOwnVisibleMembersAndTheCatalogueCountsEachMediumOnce) {
  EXPECT_EQ(list(), Json::array());
  EXPECT_EQ(visible_collection_asset_count(db), 0);

  auto trips = collection("Reisen");
  auto italy = collection("Italien", trips);
  auto a = asset("/F/a.jpg"), b = asset("/F/b.jpg"), gone = asset("/F/c.jpg");
  // The reply is the number of memberships newly created, not the size of the collection.
  EXPECT_EQ(ok("add_assets_to_collection", {{"nodeId", trips}, {"assetIds", {a, gone}}}), 2);
  EXPECT_EQ(ok("add_assets_to_collection", {{"nodeId", italy}, {"assetIds", {a, b}}}), 2);
  // Puts the asset in the Trash by hand. Its membership row stays, so the counts have to filter on
  // the asset itself.
  db::execute(db, "UPDATE assets SET trash_original_path='/F/c.jpg', path='/T/c.jpg' WHERE id=?1", gone);

  auto listed = list();
  ASSERT_EQ(listed.size(), 2u);
  // Comparing the dumped text fixes the key order as well as the values. Both collections have
  // position 0, and the child comes before its parent here, so a reader of this flat list must not
  // expect parents first.
  EXPECT_EQ(listed[0].dump(), R"({"id":)" + std::to_string(italy) + R"(,"parent_id":)" +
                                  std::to_string(trips) +
                                  R"(,"name":"Italien","position":0,"asset_count":2})");
  EXPECT_EQ(listed[1]["name"], "Reisen");
  EXPECT_EQ(listed[1]["parent_id"], nullptr);
  EXPECT_EQ(listed[1]["asset_count"], 1) << "the trashed member does not count, the sub-collection's neither";
  EXPECT_EQ(visible_collection_asset_count(db), 2) << "a in two collections counts once, c is in the Trash";

  // Only trash_original_path is cleared, the path stays under /T. Visibility therefore hangs on
  // that column alone, not on where the file lies.
  db::execute(db, "UPDATE assets SET trash_original_path=NULL WHERE id=?1", gone);
  EXPECT_EQ(list()[1]["asset_count"], 2) << "restored from the Trash, it counts again";
}

TEST_F(CollectionCommandsTest, CreateAppendsAfterTheSiblingsAndTheDatabaseGuardsNames) {
  auto parent = collection("Eltern");
  auto first = collection("Erstes", parent);
  EXPECT_EQ(positions_under(parent)["Erstes"], 0);
  // With one sibling at 7, the next one must get 8: the new position is the highest one plus one,
  // not the number of siblings, which would give 1.
  db::execute(db, "UPDATE nodes SET position=7 WHERE id=?1", first);
  collection("Zweites", parent);
  EXPECT_EQ(positions_under(parent)["Zweites"], 8);

  collection("Reisen");
  // Names clash without regard to case, and at the top level too. A plain UNIQUE over parent_id
  // would let this pass, since SQLite treats NULLs as distinct from each other.
  auto clash = run("create_collection", {{"name", "reisen"}, {"parentId", nullptr}});
  ASSERT_FALSE(clash.ok);
  EXPECT_NE(clash.error().find("UNIQUE constraint failed"), std::string::npos) << clash.error();
  collection("Reisen", parent);  // another parent: allowed

  auto orphan = run("create_collection", {{"name", "Waise"}, {"parentId", 999}});
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");

  // The explicit length 3 carries the zero byte into the string; built from the literal alone, it
  // would end at the zero and be just "A".
  auto nul = run("create_collection", {{"name", std::string("A\0B", 3)}, {"parentId", nullptr}});
  EXPECT_EQ(nul.error(), "Der Sammlungsname darf kein Nullzeichen enthalten");
  // Eltern, Erstes, Zweites and the two Reisen: none of the refused calls left a row behind.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM nodes"), 5);

  auto missing = run("create_collection", {{"parentId", nullptr}});
  ASSERT_FALSE(missing.ok);
  EXPECT_NE(missing.error().find("name"), std::string::npos) << missing.error();
}

TEST_F(CollectionCommandsTest, RenameTrimsUnicodeBlanksAndDeleteTakesTheSubtree) {
  auto node = collection("Alt");
  EXPECT_EQ(run("rename_collection", {{"nodeId", node}, {"name", "   "}}).error(),
            "Der Sammlungsname darf nicht leer sein");
  // A no-break space and an ideographic space surround the name, so trimming only ASCII blanks
  // would leave both in place.
  ok("rename_collection", {{"nodeId", node}, {"name", "\u00a0 Urlaub \u3000"}});
  EXPECT_EQ(db::query_text(db, "SELECT name FROM nodes WHERE id=?1", node), "Urlaub");
  // Renaming to the current name must succeed: the uniqueness rule may not count the collection as
  // its own rival.
  ok("rename_collection", {{"nodeId", node}, {"name", "Urlaub"}});  // the same name again
  EXPECT_EQ(run("rename_collection", {{"nodeId", 999}, {"name", "X"}}).error(), "Sammlung nicht gefunden");
  EXPECT_EQ(run("rename_collection", {{"nodeId", node}, {"name", std::string("A\0B", 3)}}).error(),
            "Der Sammlungsname darf kein Nullzeichen enthalten");

  auto child = collection("Kind", node);
  auto a = asset("/F/a.jpg");
  ok("add_assets_to_collection", {{"nodeId", child}, {"assetIds", {a}}});
  // Hangs a slideshow project on the child, so that deleting the parent has to clear something two
  // steps away.
  db::execute(db, "INSERT INTO slideshow_projects(collection_id, created_at, updated_at) VALUES(?1, 1, 1)",
              child);
  // Deleting the parent takes the child, its membership and its slideshow project along, but the
  // asset row survives: a collection only refers to its assets.
  EXPECT_EQ(ok("delete_collection", {{"nodeId", node}}), nullptr);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM nodes"), 0);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM node_assets"), 0);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM slideshow_projects"), 0);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM assets"), 1);
  EXPECT_EQ(run("delete_collection", {{"nodeId", node}}).error(), "Sammlung nicht gefunden");
}

TEST_F(CollectionCommandsTest, MovesIntoItselfOrItsOwnSubtreeAreRefusedAndChangeNothing) {
  auto a = collection("A");
  auto child = collection("B", a);
  auto grandchild = collection("C", child);
  auto before = list();
  const std::string self = "Eine Sammlung kann nicht in sich selbst verschoben werden";
  const std::string below = "Eine Sammlung kann nicht in einen eigenen Unterordner verschoben werden";
  // Each entry pairs a command and its arguments with the expected message. The second names the
  // collection only as target, so checking the parent alone is not enough; the third goes two
  // levels down, so the test has to follow the whole ancestor chain and not just the direct
  // children.
  const std::vector<std::pair<std::pair<std::string, Json>, std::string>> cases = {
      {{"move_collection_at", {{"nodeId", a}, {"parentId", a}, {"targetId", a}, {"placement", "inside"}}},
       self},
      {{"move_collection_at",
        {{"nodeId", a}, {"parentId", nullptr}, {"targetId", a}, {"placement", "after"}}},
       self},
      {{"move_collection_at",
        {{"nodeId", a}, {"parentId", grandchild}, {"targetId", nullptr}, {"placement", "inside"}}},
       below},
      {{"move_collection", {{"nodeId", a}, {"parentId", a}}}, self},
      {{"move_collection", {{"nodeId", a}, {"parentId", child}}}, below},
  };
  for (const auto& [call, message] : cases) {
    EXPECT_EQ(run(call.first, call.second).error(), message) << call.second.dump();
  }
  // Compared once after all five calls, over the full listing, so a changed parent, position or
  // name in any collection would show.
  EXPECT_EQ(list(), before);

  // A plain move keeps the position value; to the top level needs no subtree test.
  db::execute(db, "UPDATE nodes SET position=5 WHERE id=?1", grandchild);
  ok("move_collection", {{"nodeId", grandchild}, {"parentId", nullptr}});
  EXPECT_EQ(positions_under(std::nullopt), (std::map<std::string, std::int64_t>{{"A", 0}, {"C", 5}}));
  // Unlike rename and delete, which report an unknown id as an error, this command accepts it
  // silently.
  ok("move_collection", {{"nodeId", 999}, {"parentId", nullptr}});  // no such collection: nothing happens
}

// Each case rebuilds the same siblings, moves W in from another parent and compares the resulting
// positions. The whole group must end up numbered 0 to 3 without gaps or ties.
TEST_F(CollectionCommandsTest, MoveAtRenumbersTheNewSiblingGroup) {
  struct Case {
    std::string name;
    std::string placement;
    std::string target;  // name of the sibling, or "" for none, "?" for one of another parent
    std::map<std::string, std::int64_t> expected;
  };
  // X (0), Y (0) and Z (5), where Y sorts before X without case: the sibling order is Y, X, Z.
  const std::vector<Case> cases = {
      {"before X", "before", "X", {{"Y", 0}, {"W", 1}, {"X", 2}, {"Z", 3}}},
      {"after Z, the last", "after", "Z", {{"Y", 0}, {"X", 1}, {"Z", 2}, {"W", 3}}},
      {"inside the parent", "inside", "", {{"Y", 0}, {"X", 1}, {"Z", 2}, {"W", 3}}},
      {"before Y, the first", "before", "Y", {{"W", 0}, {"Y", 1}, {"X", 2}, {"Z", 3}}},
      {"after X", "after", "X", {{"Y", 0}, {"X", 1}, {"W", 2}, {"Z", 3}}},
      {"placement compared exactly", "Before", "X", {{"Y", 0}, {"X", 1}, {"Z", 2}, {"W", 3}}},
      {"target of another parent", "before", "?", {{"Y", 0}, {"X", 1}, {"Z", 2}, {"W", 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::execute(db, "DELETE FROM nodes");
    auto parent = collection("P");
    auto other = collection("Q");
    std::map<std::string, std::int64_t> id;
    // Names whose NOCASE order puts Y before X; the map keys stay the letters.
    const std::vector<std::tuple<std::string, std::string, int>> siblings = {
        {"X", "b-x", 0}, {"Y", "a-y", 0}, {"Z", "c-z", 5}};
    for (const auto& [letter, name, position] : siblings) {
      id[letter] = collection(name, parent);
      // Creation would append each sibling after the last one, so the position is overwritten to
      // force the tie at 0 and the gap before 5.
      db::execute(db, "UPDATE nodes SET position=?1 WHERE id=?2", position, id[letter]);
    }
    id["?"] = collection("fremd", other);
    // W starts under Q, so the move has to change the parent as well as the order.
    id["W"] = collection("W", other);
    Json target = c.target.empty() ? Json(nullptr) : Json(id[c.target]);
    ok("move_collection_at",
       {{"nodeId", id["W"]}, {"parentId", parent}, {"targetId", target}, {"placement", c.placement}});
    std::map<std::string, std::int64_t> got;
    for (const auto& [letter, node] : id) {
      // The foreign sibling stays under Q and would fail the parent check below.
      if (letter == "?") continue;
      auto row = db::Statement(db, "SELECT parent_id, position FROM nodes WHERE id=?1");
      row.bind(1, node);
      ASSERT_TRUE(row.step());
      EXPECT_EQ(row.int64(0), parent) << letter;
      got[letter] = row.int64(1);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(CollectionCommandsTest, MoveAtWithinItsOwnParentKeepsTheParent) {
  auto parent = collection("P");
  auto a = collection("A", parent), b = collection("B", parent), c = collection("C", parent);
  // The moved node is itself one of the siblings: taken out of A, B, C it leaves B, C, and the
  // place after C is then the end.
  ok("move_collection_at", {{"nodeId", a}, {"parentId", parent}, {"targetId", c}, {"placement", "after"}});
  EXPECT_EQ(ids("SELECT id FROM nodes WHERE parent_id=?1 ORDER BY position", parent),
            (std::vector<std::int64_t>{b, c, a}));
  // A clash of names under the new parent rolls the whole move back.
  auto other = collection("O");
  // "a" is allowed under O but collides with "A" under P, because sibling names are compared
  // without case.
  auto twin = collection("a", other);
  auto clash = run("move_collection_at",
                   {{"nodeId", twin}, {"parentId", parent}, {"targetId", b}, {"placement", "before"}});
  EXPECT_NE(clash.error().find("UNIQUE constraint failed"), std::string::npos) << clash.error();
  EXPECT_EQ(ids("SELECT id FROM nodes WHERE parent_id=?1 ORDER BY position", parent),
            (std::vector<std::int64_t>{b, c, a}));
  EXPECT_EQ(db::query_int(db, "SELECT parent_id FROM nodes WHERE id=?1", twin), other);
}

TEST_F(CollectionCommandsTest, UniqueNamesCountUpToTheCap) {
  auto parent = collection("P");
  // A free name comes back trimmed and without a number.
  EXPECT_EQ(unique_collection_name(db, parent, "  Ferien \u00a0"), "Ferien");
  collection("Sammlung", parent);
  collection("sammlung (1)", parent);
  // A blank proposal falls back to "Sammlung". That is taken, and so is "(1)" despite its lower
  // case, which makes 2 the first free number.
  EXPECT_EQ(unique_collection_name(db, parent, "\u3000"), "Sammlung (2)");
  EXPECT_EQ(unique_collection_name(db, std::nullopt, "sammlung"), "sammlung") << "other parent, other names";

  // One transaction around the 9999 inserts; otherwise each would be committed on its own, which
  // is slow.
  db::Transaction tx(db);
  db::Statement insert(db, "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, ?1, 0, 0)");
  insert.bind(1, "Voll").run();
  for (int n = 1; n <= 9998; ++n) {
    // A stepped statement has to be reset before SQLite accepts new bindings for it.
    insert.reset();
    insert.bind(1, "Voll (" + std::to_string(n) + ")").run();
  }
  tx.commit();
  // The bare name and the numbers 1 to 9998 are taken, so 9999 is the last one that can still be
  // handed out.
  EXPECT_EQ(unique_collection_name(db, std::nullopt, "Voll"), "Voll (9999)");
  db::execute(db,
              "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, 'voll (9999)', 0, 0)");
  // Caught by hand instead of with EXPECT_THROW so that the message can be compared; ADD_FAILURE
  // covers the case where nothing is thrown.
  try {
    unique_collection_name(db, std::nullopt, "Voll");
    ADD_FAILURE() << "no error after 9999 names";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Kein freier Sammlungsname gefunden");
  }
}

TEST_F(CollectionCommandsTest, AddingAppendsNewMembersOnceAndAFailureKeepsNoneOfTheCall) {
  auto node = collection("K");
  EXPECT_EQ(ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", Json::array()}}), 0);
  auto first = asset("/F/1.jpg"), second = asset("/F/2.jpg");
  auto seven = asset("/F/7.jpg"), eight = asset("/F/8.jpg");
  ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {first, second}}});
  // Position 4 leaves a gap, and 11 is a recognisable time: if adding the asset again rewrote its
  // row, both values would change.
  db::execute(db, "UPDATE node_assets SET position=4, added_at=11 WHERE asset_id=?1", second);

  EXPECT_EQ(ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {second, first}}}), 0);
  EXPECT_EQ(db::query_int(db, "SELECT added_at FROM node_assets WHERE asset_id=?1", second), 11);
  // The highest position is 4, so the new members get 5 and 6. The repeated id neither counts nor
  // uses up a position.
  EXPECT_EQ(ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {seven, eight, seven}}}), 2);
  EXPECT_EQ(member_positions(node),
            (std::map<std::int64_t, std::int64_t>{{first, 0}, {second, 4}, {seven, 5}, {eight, 6}}));

  auto other = collection("L");
  auto failed = run("add_assets_to_collection", {{"nodeId", other}, {"assetIds", {first, second, 999}}});
  EXPECT_EQ(failed.error(), "FOREIGN KEY constraint failed");
  EXPECT_TRUE(member_positions(other).empty()) << "the two valid ids before it are rolled back";
  // An unknown collection has no message of its own here; the foreign key reports it just as it
  // does an unknown asset.
  EXPECT_EQ(run("add_assets_to_collection", {{"nodeId", 999}, {"assetIds", {first}}}).error(),
            "FOREIGN KEY constraint failed");

  // An id given as text is refused, not converted, and the error names the argument at fault.
  auto bad = run("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {first, "2"}}});
  ASSERT_FALSE(bad.ok);
  EXPECT_NE(bad.error().find("`assetIds`"), std::string::npos) << bad.error();
}

TEST_F(CollectionCommandsTest, RemovingLeavesTheOthersInPlaceAndReAddingGoesToTheEnd) {
  auto node = collection("K");
  auto a = asset("/F/a.jpg"), b = asset("/F/b.jpg"), c = asset("/F/c.jpg"), stranger = asset("/F/x.jpg");
  ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {a, b, c}}});
  // Neither an asset outside the collection nor an id without an asset is an error; the reply
  // counts only the memberships removed.
  EXPECT_EQ(ok("remove_assets_from_collection", {{"nodeId", node}, {"assetIds", {stranger, 999}}}), 0);
  EXPECT_EQ(ok("remove_assets_from_collection", {{"nodeId", node}, {"assetIds", {b, b}}}), 1);
  EXPECT_EQ(member_positions(node), (std::map<std::int64_t, std::int64_t>{{a, 0}, {c, 2}}));
  // Sets all times to a low value, so that a row inserted afterwards can be told from an old one.
  db::execute(db, "UPDATE node_assets SET added_at=5");
  // b does not return to its old place 1: the highest position is 2, so it gets 3. a is still a
  // member and keeps 0.
  ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {a, b}}});
  EXPECT_EQ(member_positions(node), (std::map<std::int64_t, std::int64_t>{{a, 0}, {b, 3}, {c, 2}}));
  EXPECT_GT(db::query_int(db, "SELECT added_at FROM node_assets WHERE asset_id=?1", b), 5);
}

TEST_F(CollectionCommandsTest, ReplaceSwapsTheWholeListOrKeepsTheOldOne) {
  auto node = collection("K");
  std::map<int, std::int64_t> id;
  for (int n : {1, 3, 5, 9}) id[n] = asset("/F/" + std::to_string(n) + ".jpg");
  ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {id[1], id[3]}}});

  // The position is the index in the given list. The ids are deliberately not ascending, so an
  // order by id would be noticed.
  replace_collection_assets(db, node, {id[9], id[3], id[5]});
  EXPECT_EQ(member_positions(node),
            (std::map<std::int64_t, std::int64_t>{{id[9], 0}, {id[3], 1}, {id[5], 2}}));
  // A repeated id is an error here, whereas adding counts it once.
  EXPECT_THROW(replace_collection_assets(db, node, {id[1], id[1]}), Error);
  EXPECT_THROW(replace_collection_assets(db, node, {id[1], 999}), Error);
  EXPECT_EQ(member_positions(node).size(), 3u) << "a failed replacement keeps the members";
  // An empty list is a valid replacement and clears the collection.
  replace_collection_assets(db, node, {});
  EXPECT_TRUE(member_positions(node).empty());
}

TEST_F(CollectionCommandsTest, ContainingCollectionsAnswerAnyNumberOfIds) {
  EXPECT_TRUE(collections_containing_assets(db, {}).empty());
  auto first = collection("A"), second = collection("B"), third = collection("C");
  auto shared = asset("/F/s.jpg");
  ok("add_assets_to_collection", {{"nodeId", first}, {"assetIds", {shared}}});
  ok("add_assets_to_collection", {{"nodeId", second}, {"assetIds", {shared}}});
  // Each collection is reported once, although the asset is asked for twice.
  EXPECT_EQ(collections_containing_assets(db, {shared, shared}), (std::vector<std::int64_t>{first, second}));

  // More ids than one statement may carry: the member sits at the end of the list.
  auto late = asset("/F/late.jpg");
  ok("add_assets_to_collection", {{"nodeId", third}, {"assetIds", {late}}});
  std::vector<std::int64_t> many(40000);
  // The filler ids start at 100000, far above those of the few assets created here, so only the
  // last entry can match. A lookup that splits the list must reach its final part to find it.
  for (std::size_t i = 0; i < many.size(); ++i) many[i] = 100000 + static_cast<std::int64_t>(i);
  many.push_back(late);
  EXPECT_EQ(collections_containing_assets(db, many), (std::vector<std::int64_t>{third}));
}

TEST_F(CollectionCommandsTest, PruneDeletesEmptyCandidatesAndTheAncestorsTheyEmpty) {
  // `deleted` is the expected return value, which includes emptied ancestors, and `left` names the
  // collections that remain, sorted.
  struct Case {
    std::string name;
    bool a_holds_a_member;
    bool c_has_a_child;
    std::int64_t deleted;
    std::vector<std::string> left;
  };
  // Only C is a live candidate. Deleting it empties B and then A, which gives 3; a member in A
  // stops the climb after 2. In the last case D is empty too, but pruning goes upwards only, so D
  // stays and keeps C alive.
  const std::vector<Case> cases = {
      {"the whole chain", false, false, 3, {}},
      {"A holds a member", true, false, 2, {"A"}},
      {"C still has a sub-collection", false, true, 0, {"A", "B", "C", "D"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db::execute(db, "DELETE FROM nodes");
    db::execute(db, "DELETE FROM assets");
    auto a = collection("A");
    auto b = collection("B", a);
    auto chain_end = collection("C", b);
    if (c.c_has_a_child) collection("D", chain_end);
    auto only = asset("/F/only.jpg");
    ok("add_assets_to_collection", {{"nodeId", chain_end}, {"assetIds", {only}}});
    if (c.a_holds_a_member)
      ok("add_assets_to_collection", {{"nodeId", a}, {"assetIds", {asset("/G/keep.jpg")}}});
    // The candidates must be collected before the asset is deleted, because the cascade removes
    // the very rows this lookup reads.
    auto candidates = collections_containing_assets(db, {only});
    db::execute(db, "DELETE FROM assets WHERE id=?1", only);  // its memberships go by the cascade
    candidates.push_back(4242);                               // gone already: no error
    EXPECT_EQ(prune_empty_collection_nodes(db, candidates), c.deleted);
    std::vector<std::string> left;
    db::Statement s(db, "SELECT name FROM nodes ORDER BY name");
    while (s.step()) left.push_back(s.text(0));
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(CollectionCommandsTest, PruneOfSiblingsEmptiesTheirParentInOnePass) {
  auto top = collection("Top");
  auto left = collection("L", top), right = collection("R", top);
  auto deep = collection("Tief", right);
  // R is a candidate and also the parent that Tief empties, and L is listed twice, yet each
  // deleted node counts once: L, R, Tief and Top make 4. Top was not passed in; it goes because
  // both of its branches are gone.
  EXPECT_EQ(prune_empty_collection_nodes(db, {left, deep, right, left}), 4);
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM nodes"), 0);
}

}  // namespace
}  // namespace lumora::shell
