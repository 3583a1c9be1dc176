// Places through the real command table: the place tree against the place filter, the user's manual
// places, storing addresses on media, and the navigation record of the side panes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "browse/asset_listing.h"
#include "browse/catalog_rows.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::shell {
namespace {

using lumora::testing::insert_asset;
using lumora::testing::insert_row;

// Runs named commands through a dispatcher built from the command table, against a headless
// runtime whose data lives in a temporary directory. A second connection to the same catalogue
// file seeds rows and reads them back, so the tests check what a command stored as well as what it
// answered. The command initialize_app has to succeed first, because the catalogue path is taken
// from the state it leaves behind. Assets come from asset(), commands go through call() or ok(),
// and places() and address() turn the stored result into short comparable values.
class PlacesTest : public ::testing::Test {
 protected:
  PlacesTest()
      : app(lumora::testing::paths_in((dir.path() / "data").string())), dispatcher(build_command_table()) {
    auto init = call("initialize_app");
    // This check does not stop the constructor, so after a failed start the next line still runs
    // and reads the state.
    EXPECT_TRUE(init.ok) << init.error();
    db_path = app.try_state<CatalogState>()->db_path;
    db = open_database(db_path).value();
  }

  lumora::testing::Answer call(const std::string& command, Json args = Json::object()) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }
  // For commands that should succeed: a failure is recorded with the command's name, but the test
  // goes on with whatever value the answer holds. Expected failures go through call() instead.
  Json ok(const std::string& command, Json args = Json::object()) {
    auto answer = call(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error();
    return answer.value;
  }
  std::int64_t asset(Json row) {
    // The counter is static, so default paths stay distinct across the tests of one process. A row
    // that brings its own path leaves the counter alone.
    static int n = 0;
    if (!row.contains("path")) row["path"] = "/Fotos/" + std::to_string(++n) + ".jpg";
    return insert_asset(db, std::move(row));
  }
  // "name:pinned/hidden/uses" of every manual place, by name.
  std::string places() {
    // Binary order puts capitals before small letters and ASCII before umlauts, so "beta" is
    // expected after "Gamma". Each row ends in a space, and an empty table gives "".
    db::Statement s(
        db, "SELECT name, pinned, hidden, use_count FROM manual_locations ORDER BY name COLLATE BINARY");
    std::string out;
    while (s.step()) {
      out += s.text(0) + ":" + std::to_string(s.int64(1)) + "/" + std::to_string(s.int64(2)) + "/" +
             std::to_string(s.int64(3)) + " ";
    }
    return out;
  }
  // A NULL address comes back as nullopt, which lets the tests tell a cleared address from a
  // stored text.
  std::optional<std::string> address(std::int64_t id) {
    return db::query_text(db, "SELECT location_address FROM assets WHERE id=?1", id);
  }

  // The order of these members matters: app is built from dir, and db is assigned only after app
  // has been started. Destruction runs backwards, so the connection and the runtime are gone
  // before the directory object.
  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  Dispatcher dispatcher;
  std::string db_path;
  db::Connection db;
};

TEST_F(PlacesTest, PlaceTreeBucketsAgreeWithThePlaceFilter) {
  EXPECT_EQ(ok("list_location_buckets"), Json::array());
  struct Row {
    const char* address;
    const char* name;
  };
  // The Berlin bucket gets 3 from the first two rows and the "Mitte, Berlin, Deutschland" name,
  // whose path is read from the right end and wins over the plain address "egal". The Hamburg
  // street address adds only to the country, which makes Deutschland 4. A leading continent is
  // dropped unless it stands alone, and the bare separator and the empty texts give no bucket.
  for (const Row& r : {Row{"Europa › Deutschland › Berlin", nullptr}, Row{"deutschland › BERLIN ", nullptr},
                       Row{"Europa", nullptr}, Row{"egal", "Mitte, Berlin, Deutschland"},
                       Row{"Hauptstr. 1, 10115 Hamburg, Deutschland", nullptr}, Row{" › ", nullptr},
                       Row{"", ""}, Row{"100%_Insel", nullptr}}) {
    Json row = {{"location_address", r.address ? Json(r.address) : Json(nullptr)}};
    if (r.name) row["location_name"] = r.name;
    asset(row);
  }
  // Trashed media stay out of the tree: counted, this row would raise Deutschland to 5 and Berlin
  // to 4.
  asset({{"location_address", "Deutschland › Berlin"}, {"trash_original_path", "/Fotos/t.jpg"}});
  // Counted in the tree, but their keys cannot find them (the filter's known mismatches).
  asset({{"location_address", "Frankreich›Paris"}});
  asset({{"location_name", "Rom, Italien, Europa"}});

  auto buckets = ok("list_location_buckets");
  // Flattening the answer into one text checks order, parents, labels and counts in a single
  // comparison.
  std::string summary;
  for (const auto& b : buckets) {
    summary += b["key"].get<std::string>() + "<" +
               (b["parent_key"].is_null() ? "" : b["parent_key"].get<std::string>()) + ">" +
               b["label"].get<std::string>() + "=" + std::to_string(b["asset_count"].get<int>()) + "\n";
  }
  EXPECT_EQ(summary,
            "place:100%_insel<>100%_Insel=1\n"
            "place:deutschland<>deutschland=4\n"  // the spelling of the first row of the group
            "place:deutschland › berlin<place:deutschland>BERLIN=3\n"
            "place:deutschland › berlin › mitte<place:deutschland › berlin>Mitte=1\n"
            "place:europa<>Europa=1\n"
            "place:frankreich<>Frankreich=1\n"
            "place:frankreich › paris<place:frankreich>Paris=1\n"
            "place:italien<>Italien=1\n"
            "place:italien › rom<place:italien>Rom=1\n");
  // The raw dump pins the field order and a null parent for a top-level place, which the summary
  // above shows only as an empty text.
  EXPECT_EQ(buckets[1].dump(),
            R"({"key":"place:deutschland","parent_key":null,"label":"deutschland","asset_count":4})");
  for (const auto& b : buckets) {
    std::string key = b["key"];
    // A continent alone is a bucket of its own, but its key also finds the media filed below it.
    if (key.starts_with("place:frankreich") || key.starts_with("place:italien") || key == "place:europa")
      continue;
    browse::AssetScope scope;
    scope.location_key = key;
    // The filter counts a place together with what lies below it: the key of Deutschland must find
    // 4 media, 3 of them filed under Berlin.
    EXPECT_EQ(browse::count_assets_for_scope(db_path, scope).value(), b["asset_count"].get<std::int64_t>())
        << key;
  }
}

TEST_F(PlacesTest, PreparingHidingAndPinningManualPlaces) {
  // The name is stored trimmed. Preparing a place is not a use of it, so the count stays 0 even
  // after the second call.
  EXPECT_TRUE(ok("create_manual_location", {{"name", "  Berlin "}}).is_null());
  ok("create_manual_location", {{"name", "berlin"}});  // the same row, its spelling kept
  EXPECT_EQ(places(), "Berlin:0/0/0 ");
  // The last text consists of a no-break space and an ideographic space, so blank means more than
  // ASCII white space here.
  for (const char* blank : {"", " \t", "\u00a0\u3000"}) {
    EXPECT_EQ(call("create_manual_location", {{"name", blank}}).error(), "Ortsname darf nicht leer sein");
  }
  EXPECT_EQ(places(), "Berlin:0/0/0 ");

  // The values after the name are pinned, hidden, use count and last use. Delta has the newest
  // time of all, so its absence from the list can only come from being hidden.
  db.exec(
      "INSERT INTO manual_locations VALUES('Alpha', 1, 0, 3, 100), ('beta', 1, 0, 3, 100), "
      "('Gamma', 0, 0, 9, 900), ('Delta', 0, 1, 4, 950)");
  db.exec("UPDATE manual_locations SET last_used_at=500 WHERE name='Berlin'");
  // Pinned first even when older; equal times by name without case; hidden ones never.
  EXPECT_EQ(ok("list_manual_locations").dump(),
            R"([{"name":"Alpha","pinned":true},{"name":"beta","pinned":true},)"
            R"({"name":"Gamma","pinned":false},{"name":"Berlin","pinned":false}])");

  ok("set_manual_location_pinned", {{"name", "gamma"}, {"pinned", true}});
  ok("set_manual_location_pinned", {{"name", "Delta"}, {"pinned", true}});  // pinned, but stays hidden
  // Hiding also takes the pin away: Alpha goes from 1/0/3 to 0/1/3, and its use count survives.
  ok("hide_manual_location", {{"name", "alpha"}});
  // Hiding an unknown name succeeds with null and must not create a row.
  EXPECT_TRUE(ok("hide_manual_location", {{"name", "Nirgendwo"}}).is_null());
  EXPECT_EQ(places(), "Alpha:0/1/3 Berlin:0/0/0 Delta:1/1/4 Gamma:1/0/9 beta:1/0/3 ");
  ok("create_manual_location", {{"name", "ALPHA"}});  // shown again with its count, unpinned
  EXPECT_EQ(places(), "Alpha:0/0/3 Berlin:0/0/0 Delta:1/1/4 Gamma:1/0/9 beta:1/0/3 ");
  // The pinned argument is required; leaving it out fails the call instead of falling back to a
  // default.
  EXPECT_EQ(call("set_manual_location_pinned", {{"name", "Alpha"}}).ok, false);
}

TEST_F(PlacesTest, RenamingRewritesWholeAddressesAndMergesPlaces) {
  // Five spellings and positions of the same name: a rename must reach those whose whole address
  // equals it apart from ASCII case, trashed media included, and leave the path and the padded
  // text alone.
  auto exact = asset({{"location_address", "Berlin"}});
  auto upper = asset({{"location_address", "BERLIN"}});
  auto path = asset({{"location_address", "Deutschland › Berlin"}});
  auto padded = asset({{"location_address", " Berlin"}});
  auto trashed = asset({{"location_address", "Berlin"}, {"trash_original_path", "/x.jpg"}});
  // Berlin is pinned and Mitte hidden, so the merge has to settle both flags. The counts 5 and 2
  // show that they are not added up.
  db.exec(
      "INSERT INTO manual_locations VALUES('Berlin', 1, 0, 5, 1), ('Mitte', 0, 1, 2, 1), "
      "('Köln', 0, 0, 7, 1)");

  // The replacement is trimmed before use, otherwise " Mitte " would become a place of its own
  // beside the hidden Mitte.
  ok("rename_manual_location", {{"previous", "Berlin"}, {"replacement", " Mitte "}});
  for (auto id : {exact, upper, trashed}) EXPECT_EQ(address(id), "Mitte");
  EXPECT_EQ(address(path), "Deutschland › Berlin");
  EXPECT_EQ(address(padded), " Berlin");
  // Merged: the target keeps its text and count, is shown again and pinned because the source was.
  EXPECT_EQ(places(), "Köln:0/0/7 Mitte:1/0/2 ");

  // An unknown source is no error: the replacement is still recorded, with a use count of 1.
  ok("rename_manual_location", {{"previous", "Nirgendwo"}, {"replacement", "Neu"}});
  EXPECT_EQ(places(), "Köln:0/0/7 Mitte:1/0/2 Neu:0/0/1 ");

  // Only the letter case changes: the row takes the new spelling and keeps pin and count.
  ok("rename_manual_location", {{"previous", "mitte"}, {"replacement", "MITTE"}});
  EXPECT_EQ(places(), "Köln:0/0/7 MITTE:1/0/2 Neu:0/0/1 ");
  EXPECT_EQ(address(exact), "MITTE");
  // Non-ASCII letters are different names: this is a move into a new row.
  ok("rename_manual_location", {{"previous", "Köln"}, {"replacement", "KÖLN"}});
  // The new row starts with a count of 1 and the 7 uses of the old spelling go with the old row,
  // unlike the change of ASCII case before it.
  EXPECT_EQ(places(), "KÖLN:0/0/1 MITTE:1/0/2 Neu:0/0/1 ");

  EXPECT_EQ(call("rename_manual_location", {{"previous", "Neu"}, {"replacement", "  "}}).error(),
            "Ortsname darf nicht leer sein");
  // The blank replacement is refused before anything is changed, so Neu is still there.
  EXPECT_EQ(places(), "KÖLN:0/0/1 MITTE:1/0/2 Neu:0/0/1 ");
}

TEST_F(PlacesTest, NamesOfExistingPlacesAreMatchedUntrimmed) {
  auto zeta = asset({{"location_address", "Zeta"}});
  struct Case {
    const char* command;
    Json args;
  };
  // Each case would leave a visible trace if the padded name were trimmed and matched: hiding
  // would give 0/1/4, and unpinning would clear the 1.
  const std::vector<Case> cases = {
      {"hide_manual_location", {{"name", " Zeta"}}},
      {"hide_manual_location", {{"name", "Zeta "}}},
      {"hide_manual_location", {{"name", "\u00a0Zeta"}}},
      {"set_manual_location_pinned", {{"name", " Zeta"}, {"pinned", false}}},
      {"set_manual_location_pinned", {{"name", "Zeta\t"}, {"pinned", false}}},
      {"rename_manual_location", {{"previous", " Zeta"}, {"replacement", "Omega"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + std::string(" ") + c.args.dump());
    // The row is put back before each case, so one case cannot hide the effect of another.
    db.exec("DELETE FROM manual_locations; INSERT INTO manual_locations VALUES('Zeta', 1, 0, 4, 1)");
    EXPECT_TRUE(ok(c.command, c.args).is_null());
    // For a rename, the padded name counts as an unknown source: Omega appears with count 1, while
    // Zeta keeps its row.
    EXPECT_EQ(places(),
              c.command == std::string("rename_manual_location") ? "Omega:0/0/1 Zeta:1/0/4 " : "Zeta:1/0/4 ");
    EXPECT_EQ(address(zeta), "Zeta");
  }
  // The name as stored (ASCII case aside) reaches the row.
  db.exec("DELETE FROM manual_locations; INSERT INTO manual_locations VALUES('Zeta', 1, 0, 4, 1)");
  ok("hide_manual_location", {{"name", "zeta"}});
  EXPECT_EQ(places(), "Zeta:0/1/4 ");
}

TEST_F(PlacesTest, AssigningAddressesRecordsPlacesByTheCommaRule) {
  auto a = asset({}), b = asset({}), c = asset({}), d = asset({}), e = asset({});
  // With no media there is no use, so the address is not recorded as a place either.
  EXPECT_TRUE(
      ok("set_asset_location_addresses", {{"assetIds", Json::array()}, {"address", "Berlin"}}).is_null());
  EXPECT_EQ(places(), "");

  const std::string path = "Deutschland › Berlin › Mitte";
  ok("set_asset_location_addresses", {{"assetIds", {a, b, c, d, e}}, {"address", " " + path + " "}});
  for (auto id : {a, b, c, d, e}) EXPECT_EQ(address(id), path);
  // Hidden by hand here, so that the 0 expected below proves that assigning an address shows its
  // place again.
  db.exec("UPDATE manual_locations SET hidden=1");
  ok("set_asset_location_addresses", {{"assetIds", {a, a}}, {"address", path}});  // a repeat counts twice
  // Five ids from the first call and two from the repeated one make 7: the count follows the ids
  // sent, not the distinct media.
  EXPECT_EQ(places(), path + ":0/0/7 ");

  struct Case {
    const char* address;
    bool recorded;
  };
  // An address with a comma is stored on the medium but not recorded as a place, unless it also
  // holds the " › " separator, as "Berlin, Mitte › Nord" does.
  for (const Case& c : {Case{"Hauptstr. 1, 10115 Berlin, Deutschland", false}, Case{"Potsdam", true},
                        Case{"Berlin, Mitte › Nord", true}}) {
    db.exec("DELETE FROM manual_locations");
    ok("set_asset_location_addresses", {{"assetIds", Json::array({b})}, {"address", c.address}});
    EXPECT_EQ(address(b), c.address);
    EXPECT_EQ(places(), c.recorded ? std::string(c.address) + ":0/0/1 " : "") << c.address;
  }
  db.exec("DELETE FROM manual_locations");
  // Blank text clears the address to NULL on all listed media and records no place.
  ok("set_asset_location_addresses", {{"assetIds", {b, c}}, {"address", " \t"}});
  EXPECT_EQ(address(b), std::nullopt);
  EXPECT_EQ(address(c), std::nullopt);

  // One medium: stored trimmed, blank clears, places untouched.
  ok("set_asset_location_address", {{"assetId", d}, {"address", " Potsdam "}});
  EXPECT_EQ(address(d), "Potsdam");
  ok("set_asset_location_address", {{"assetId", d}, {"address", ""}});
  EXPECT_EQ(address(d), std::nullopt);
  // An unknown id is not an error; the update simply touches no row.
  EXPECT_TRUE(ok("set_asset_location_address", {{"assetId", 999999}, {"address", "X"}}).is_null());
  EXPECT_EQ(places(), "");

  // The older column: every non-blank text is recorded, the address stays.
  ok("set_asset_manual_location", {{"assetIds", {e, e, 999999}}, {"location", "Ufer, Spree"}});
  EXPECT_EQ(db::query_text(db, "SELECT manual_location_name FROM assets WHERE id=?1", e), "Ufer, Spree");
  EXPECT_EQ(address(e), path);
  EXPECT_EQ(places(), "Ufer, Spree:0/0/3 ");
  // Clearing the column does not take uses back: the place keeps its 3.
  ok("set_asset_manual_location", {{"assetIds", Json::array({e})}, {"location", " "}});
  EXPECT_EQ(db::query_text(db, "SELECT manual_location_name FROM assets WHERE id=?1", e), std::nullopt);
  EXPECT_EQ(places(), "Ufer, Spree:0/0/3 ");

  // A fractional id fails the call; it is not rounded to a neighbouring medium.
  EXPECT_FALSE(call("set_asset_location_addresses", {{"assetIds", Json::array({1.5})}, {"address", "x"}}).ok);
}

TEST_F(PlacesTest, AFailedStatementRollsTheWholeAssignmentBack) {
  auto a = asset({{"location_address", "Alt"}});
  // The trigger refuses exactly the new address, which makes the command fail midway with a known
  // text. That text must come through as the command's error.
  db.exec(
      "CREATE TRIGGER refuse BEFORE UPDATE OF location_address ON assets WHEN NEW.location_address='Neu' "
      "BEGIN SELECT RAISE(ABORT, 'abgelehnt'); END");
  EXPECT_EQ(
      call("set_asset_location_addresses", {{"assetIds", Json::array({a})}, {"address", "Neu"}}).error(),
      "abgelehnt");
  EXPECT_EQ(address(a), "Alt");
  // No place named Neu may remain after the failed assignment, or the list would offer an address
  // that no medium received.
  EXPECT_EQ(places(), "");
  // The rename meets the same trigger because the medium still has the address Alt after the first
  // failure. The old place must survive with its count.
  db.exec("INSERT INTO manual_locations VALUES('Alt', 0, 0, 1, 1)");
  EXPECT_EQ(call("rename_manual_location", {{"previous", "Alt"}, {"replacement", "Neu"}}).error(),
            "abgelehnt");
  EXPECT_EQ(places(), "Alt:0/0/1 ");
}

TEST_F(PlacesTest, NavigationGathersCollectionsFoldersAndTheMemberCount) {
  EXPECT_EQ(ok("catalog_navigation").dump(),
            R"({"nodes":[],"folders":[{"path":"__catalog_trash__","parent_path":null,"name":"Papierkorb",)"
            R"("depth":0,"asset_count":0,"is_missing":false,"is_trash":true}],"collection_asset_count":0})");
  // The folder list now starts with this root and ends with the trash entry, which is present even
  // in an empty catalogue.
  insert_row(db, "roots", {{"path", "/Fotos"}, {"display_name", "Fotos"}});
  auto a = asset({{"path", "/Fotos/a.jpg"}});
  auto b = asset({{"path", "/Fotos/b.jpg"}});
  // The positions run against the order of insertion, so Zwei coming first shows that the position
  // decides.
  auto one = insert_row(db, "nodes", {{"name", "Eins"}, {"position", 1}, {"created_at", 1}});
  auto two = insert_row(db, "nodes", {{"name", "Zwei"}, {"position", 0}, {"created_at", 1}});
  for (auto node : {one, two})
    insert_row(db, "node_assets", {{"node_id", node}, {"asset_id", a}, {"added_at", 1}});
  // Medium a is in both collections and b in one, three memberships in all, yet the collection
  // count expected below is 2 because it counts distinct media.
  insert_row(db, "node_assets", {{"node_id", one}, {"asset_id", b}, {"added_at", 1}});

  auto nav = ok("catalog_navigation");
  EXPECT_EQ(nav["nodes"].size(), 2u);
  EXPECT_EQ(nav["nodes"][0]["name"], "Zwei");
  EXPECT_EQ(nav["nodes"][1]["asset_count"], 2);
  EXPECT_EQ(nav["collection_asset_count"], 2);
  EXPECT_EQ(nav["folders"][0]["asset_count"], 2);

  ::setenv("XDG_DATA_HOME", "/home/u/.local/share", 1);
  // Imitates a move to the trash. SQL evaluates both right-hand sides on the old row, so
  // trash_original_path receives the path from before the change.
  db.exec(
      "UPDATE assets SET trash_original_path=path, path='/home/u/.local/share/Trash/files/a.jpg' WHERE id=" +
      std::to_string(a));
  nav = ok("catalog_navigation");
  // Only b still counts. Zwei held nothing but a and drops to 0, though its membership row is
  // still there.
  EXPECT_EQ(nav["collection_asset_count"], 1);
  EXPECT_EQ(nav["nodes"][0]["asset_count"], 0);
  EXPECT_EQ(nav["folders"].back()["asset_count"], 1);

  // Names are bytes: a folder or collection name that is not UTF-8 arrives in its lossy form, and the
  // rest of the answer with it.
  asset({{"path", "/Fotos/Alt\xff/c.jpg"}});
  // The byte ff cannot occur in UTF-8, and the cast stores it unchecked. The answer must carry the
  // replacement character, since JSON text has to be valid Unicode.
  db.exec("UPDATE nodes SET name=CAST(X'5A77ff' AS TEXT) WHERE id=" + std::to_string(two));
  nav = ok("catalog_navigation");
  EXPECT_EQ(nav["nodes"][0]["name"], "Zw\uFFFD");
  EXPECT_EQ(nav["folders"][1]["name"], "Alt\uFFFD");
  EXPECT_EQ(nav["folders"][1]["parent_path"], "/Fotos");

  // Done last because it ruins the catalogue. One failing query must fail the whole answer, with
  // SQLite's own message, and not return a partial record.
  db.exec("DROP TABLE catalog_folders");
  auto failed = call("catalog_navigation");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(), "no such table: catalog_folders");
}

}  // namespace
}  // namespace lumora::shell
