// Export and import of collection folders through the real command table, with the folder and file
// dialogs answered by the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>

#include "collections/collection_export.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "shell/collection_fixture.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;

// Runs the export and import commands against a temporary catalogue and folder and checks the
// files, rows and messages they leave. ScriptedDialogs stands in for the user: a test queues an
// answer, then runs a command, which takes it from the front of the queue. CollectionTransfer
// registers that provider with the app and adds helpers that queue the answer and run the command
// in one step. Its tree() turns stored collections into text, so trees can be compared before and
// after a round trip. Tests of failures also check that no folder or row stays behind.
class ScriptedDialogs final : public platform::DialogProvider {
 public:
  // One entry per folder dialog. Both a nullopt entry and an empty queue mean that the user
  // cancelled.
  std::deque<std::optional<std::string>> folders;
  // One entry per open dialog, each holding all the paths picked in it; an empty queue reads as
  // cancelled.
  std::deque<std::vector<std::string>> files;
  // Filled by folder and open dialogs alike, in the order they were shown.
  std::vector<std::string> titles;
  std::vector<platform::FileFilter> last_filters;

  std::optional<std::string> choose_folder(const platform::FolderDialog& d) override {
    titles.push_back(d.title);
    if (folders.empty()) return std::nullopt;
    // Copied before pop_front(), which destroys the element.
    auto answer = folders.front();
    folders.pop_front();
    return answer;
  }
  std::vector<std::string> open_files(const platform::OpenFilesDialog& d) override {
    titles.push_back(d.title);
    // Only open dialogs set this, so a folder dialog in between leaves the last filters standing.
    last_filters = d.filters;
    if (files.empty()) return {};
    auto answer = files.front();
    files.pop_front();
    return answer;
  }
  // Cancels without recording a title, so a save dialog would leave no trace in titles.
  std::optional<std::string> save_file(const platform::SaveFileDialog&) override { return std::nullopt; }
};

std::string slurp(const fs::path& p) { return platform::read_file(p).value(); }

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order; without sorting, comparisons with a literal list
  // would depend on the file system.
  std::sort(names.begin(), names.end());
  return names;
}

// Fixture for all tests that go through commands. run() hands back the whole answer for tests that
// expect an error, while ok() hands back just the value.
class CollectionTransfer : public CollectionFixture {
 protected:
  CollectionTransfer() {
    // The default initialiser of dialogs has run before this body, although the member is declared
    // last. App and test share the one object, so answers queued later still reach the commands.
    app.manage<platform::DialogProvider>(dialogs);
    out = dir.path() / "Export";
    fs::create_directories(out);
  }

  // Without a name the exportName key is left out altogether, which is a different request from
  // sending a blank one.
  Json export_to(std::int64_t node, std::optional<std::string> name = std::nullopt) {
    // The answer must be queued first, because the dialog is asked while the command runs.
    dialogs->folders.push_back(out.string());
    Json args = {{"nodeId", node}};
    if (name) args["exportName"] = *name;
    return ok("export_collection", args);
  }
  // Returns the answer unchecked, since callers use it for refused manifests as well as accepted
  // ones.
  lumora::testing::Answer import_from(const std::string& path) {
    dialogs->files.push_back({path});
    return run("import_collection");
  }
  void music_root(const std::string& root) {
    // The temporary stream is closed at the end of the statement, so the settings are on disk when
    // the next command runs. It creates no folder: "data" must exist already.
    std::ofstream(dir.path() / "data" / "trackloom-settings.json") << Json{{"music_root", root}}.dump();
  }
  // ids() binds one value, so a query with nothing to bind gets "WHERE ?1" with 1, which is true
  // for every row.
  std::int64_t node_count() { return ids("SELECT count(*) FROM nodes WHERE ?1", 1).at(0); }
  std::int64_t member_count() { return ids("SELECT count(*) FROM node_assets WHERE ?1", 1).at(0); }

  // The tree below a node as "name[path@position,…]{children}" for comparing whole trees.
  std::string tree(std::int64_t node) {
    // Ids are left out of the text, so a tree imported under new ids can equal the one exported.
    // Positions are kept, so gaps and order count.
    db::Statement name(db, "SELECT name FROM nodes WHERE id=?1");
    name.bind(1, node);
    name.step();
    // This local string hides the fixture's out path for the rest of the method.
    std::string out = name.text(0) + "[";
    db::Statement members(db,
                          "SELECT a.path, na.position FROM node_assets na JOIN assets a ON a.id=na.asset_id "
                          "WHERE na.node_id=?1 ORDER BY na.position, a.id");
    members.bind(1, node);
    while (members.step()) out += members.text(0) + "@" + std::to_string(members.int64(1)) + ",";
    out += "]{";
    // Children follow position and then id, and each is appended with its whole subtree before the
    // next one.
    for (auto child : ids("SELECT id FROM nodes WHERE parent_id=?1 ORDER BY position, id", node))
      out += tree(child);
    return out + "}";
  }

  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  fs::path out;
};

TEST_F(CollectionTransfer, CancelledDialogsWriteAndAddNothing) {
  auto node = collection("Urlaub");
  // Nothing was queued, so both dialogs of this test count as cancelled.
  EXPECT_EQ(run("export_collection", {{"nodeId", node}}).error(), "Export abgebrochen");
  EXPECT_TRUE(entries(out).empty());
  EXPECT_EQ(run("import_collection").error(), "Import abgebrochen");
  // The one node is "Urlaub", created above.
  EXPECT_EQ(node_count(), 1);
  EXPECT_EQ(dialogs->titles, (std::vector<std::string>{"Sammlung exportieren", "Sammlung importieren"}));
  ASSERT_EQ(dialogs->last_filters.size(), 1u);
  EXPECT_EQ(dialogs->last_filters[0].name, "Lumora Sammlung");
}

TEST_F(CollectionTransfer, APictureExportWritesManifestAndSlideOrderOnly) {
  auto a = asset("/home/u/Bilder/a.jpg", {{"width", 640}, {"height", 480}, {"captured_at", 1600000000}});
  // An audio file in a tree that also holds a picture: the export stays a picture collection with
  // a slide order.
  auto b = asset("/home/u/Bilder/b.mp3");
  auto node = collection("Urlaub");
  auto child = collection("Tag 1", node);
  ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {a}}});
  ok("add_assets_to_collection", {{"nodeId", child}, {"assetIds", {b, a}}});

  // The outer spaces go, and the colon and slash each become "_", giving "Sommer_ 2024_25".
  Json result = export_to(node, "  Sommer: 2024/25  ");
  fs::path folder = out / "Sommer_ 2024_25.bildsammlung";
  // Assets counts memberships, not distinct files: one in the root and two in the child give 3,
  // although only two files exist.
  EXPECT_EQ(result,
            (Json{{"path", folder.string()}, {"collections", 2}, {"assets", 3}, {"missing_assets", 0}}));
  EXPECT_EQ(entries(folder), (std::vector<std::string>{"manifest.json", "slideorder.txt"}));
  EXPECT_EQ(slurp(folder / "slideorder.txt"), "a.jpg\nb.mp3\na.jpg");
  std::string manifest = slurp(folder / "manifest.json");
  EXPECT_EQ(manifest.back(), '}');
  Json parsed = Json::parse(manifest);
  EXPECT_EQ(parsed["format"], "de.lumora.app.collection");
  // The export name shapes only the folder; the manifest keeps the collection's own name.
  EXPECT_EQ(parsed["collection"]["name"], "Urlaub");
  EXPECT_EQ(parsed["collection"]["assets"][0]["width"], 640);
  EXPECT_EQ(parsed["collection"]["children"][0]["assets"][0]["width"], nullptr);
}

TEST_F(CollectionTransfer, TakenNamesGetTheSecondsThenACount) {
  auto node = collection("Leer");
  // Takes the fallback name before any export, so the later exports of the unnamed collection have
  // to move on to another one.
  std::ofstream(out / "Sammlung.bildsammlung") << "a plain file counts as taken";
  // Not blank, so it does not fall back to "Leer": the slash becomes "_" and the spaces around it
  // go.
  Json first = export_to(node, " / ");
  EXPECT_EQ(first["path"], (out / "_.bildsammlung").string());
  // A collection without members is exported as a picture collection, with an empty order file.
  EXPECT_EQ(first["collections"], 1);
  EXPECT_EQ(first["assets"], 0);
  EXPECT_EQ(slurp(out / "_.bildsammlung" / "slideorder.txt"), "");

  // A blank export name falls back to the collection's own; "Sammlung" when sanitising leaves nothing.
  auto blank = collection("   ");
  // Export name and collection name are both blank, which leads to "Sammlung"; as that is taken,
  // the seconds are appended.
  Json second = export_to(blank, "  ");
  std::string p = second["path"].get<std::string>();
  // The seconds come from the clock, so only the text before and after them can be checked.
  EXPECT_TRUE(p.starts_with((out / "Sammlung-").string())) << p;
  EXPECT_TRUE(p.ends_with(".bildsammlung")) << p;
  Json third = export_to(blank);
  std::string q = third["path"].get<std::string>();
  // Within the same second the third export keeps counting; within another it takes its own seconds.
  EXPECT_NE(q, p);
  EXPECT_EQ(slurp(out / "Sammlung.bildsammlung"), "a plain file counts as taken");
}

TEST(CollectionExportFolder, EachTakenCandidateGivesTheNextAndNothingStandingIsUsed) {
  lumora::testing::TempDir dir;
  // Neither level exists yet, so the first call has to make both.
  const fs::path parent = dir.path() / "neu" / "tiefer";
  std::vector<std::string> made;
  // The seconds are fixed at 100, so each call finds all earlier names taken and must go one step
  // further: plain, with seconds, then with -2 and -3.
  for (int i = 0; i < 4; ++i)
    made.push_back(collections::create_export_folder(parent.string(), "N", "bildsammlung", 100).value());
  EXPECT_EQ(made,
            (std::vector<std::string>{
                (parent / "N.bildsammlung").string(), (parent / "N-100.bildsammlung").string(),
                (parent / "N-100-2.bildsammlung").string(), (parent / "N-100-3.bildsammlung").string()}));
  // A link that leads nowhere holds its name too; the folder is not made where it points.
  fs::create_symlink(dir.path() / "ziel", parent / "M.Playlist");
  // An existence check that follows links would call this name free, since the link's target is
  // missing.
  EXPECT_EQ(collections::create_export_folder(parent.string(), "M", "Playlist", 7).value(),
            (parent / "M-7.Playlist").string());
  EXPECT_FALSE(fs::exists(dir.path() / "ziel"));
  // A parent that cannot be made is the system's text, and nothing is made.
  std::ofstream(dir.path() / "datei") << "x";
  // A plain file stands where the parent folder should be, so no folder can be made below it.
  EXPECT_FALSE(collections::create_export_folder((dir.path() / "datei").string(), "N", "bildsammlung", 1));
}

TEST_F(CollectionTransfer, EqualPositionsAreOrderedByIdAndSiblingsByNameWithoutCase) {
  auto node = collection("R");
  auto beta = collection("Beta", node), alpha = collection("alpha", node), first = collection("zuerst", node);
  // "zuerst" gets 0 and the other two tie at 1. Comparing bytes would put "Beta" before "alpha",
  // as capitals sort first; ignoring case puts "alpha" first.
  db::execute(db, "UPDATE nodes SET position=CASE id WHEN ?1 THEN 0 ELSE 1 END WHERE parent_id=?2", first,
              node);
  auto a = asset("/p/a.jpg"), b = asset("/p/b.jpg"), c = asset("/p/c.jpg");
  ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {c, b, a}}});
  // c gets 0, a and b tie at 1. They were added as b, a, so getting a before b shows that the id
  // decides, not the order of adding.
  db::execute(db, "UPDATE node_assets SET position=CASE asset_id WHEN ?1 THEN 0 ELSE 1 END WHERE node_id=?2",
              c, node);
  // Hides the fixture's tree() inside this test.
  auto tree = collections::export_collection_node(db, node);
  std::vector<std::int64_t> members;
  for (const auto& m : tree.assets) members.push_back(m.id);
  EXPECT_EQ(members, (std::vector<std::int64_t>{c, a, b}));
  std::vector<std::string> children;
  for (const auto& child : tree.children) children.push_back(child.name);
  EXPECT_EQ(children, (std::vector<std::string>{"zuerst", "alpha", "Beta"}));
  (void)beta;
  (void)alpha;
}

TEST_F(CollectionTransfer, AnUnknownCollectionFailsBeforeAnythingIsWritten) {
  // With a folder waiting, the error must come from the unknown id and not from a cancelled
  // dialog.
  dialogs->folders.push_back(out.string());
  EXPECT_EQ(run("export_collection", {{"nodeId", 4242}}).error(), "Query returned no rows");
  EXPECT_TRUE(entries(out).empty());
}

TEST_F(CollectionTransfer, AMusicExportWritesPlayOrderAndThePlaylistUnderTheMusicRoot) {
  music_root((dir.path() / "music").string());
  std::string audio = (dir.path() / "music" / "audio").string();
  auto a = asset(audio + "/Ä b.mp3");
  auto b = asset(audio + "/z.flac");
  auto node = collection("Party");
  auto child = collection("Mitte", node);
  // The exported node has no members of its own; those of the child alone make it a music export.
  // z.flac is added first and so plays first.
  ok("add_assets_to_collection", {{"nodeId", child}, {"assetIds", {b, a}}});
  // Only a gets a loudness row, so in the playlist below only its track carries gain_db.
  lumora::testing::insert_row(db, "audio_loudness",
                              {{"asset_id", a},
                               {"integrated_lufs", -14.0},
                               {"true_peak_db", -1.0},
                               {"gain_db", 3.0},
                               {"file_size", 1000},
                               {"modified_at", 1700000000},
                               {"analyzer_version", 1},
                               {"analyzed_at", 1}});

  Json result = export_to(node, "Party: Nacht");
  fs::path folder = out / "Party_ Nacht.Playlist";
  EXPECT_EQ(result["path"], folder.string());
  EXPECT_EQ(entries(folder),
            (std::vector<std::string>{"Party_ Nacht.json", "manifest.json", "playorder.txt"}));
  EXPECT_EQ(slurp(folder / "playorder.txt"), "z.flac\nÄ b.mp3");
  Json playlist = Json::parse(slurp(folder / "Party_ Nacht.json"));
  // The colon is replaced in the folder and file names but kept in the playlist's own name.
  EXPECT_EQ(playlist["playlist"]["name"], "Party: Nacht");
  EXPECT_EQ(playlist["playlist"]["tracks"],
            Json::parse(R"([{"url":"audio/z.flac"},{"url":"audio/%C3%84%20b.mp3","gain_db":3.0}])"));
  std::string at = playlist["exportedAt"];
  // Date, T, time with three fractional digits and Z: 10 + 1 + 12 + 1 characters.
  EXPECT_EQ(at.size(), 24u);
  EXPECT_EQ(at.back(), 'Z');
}

TEST_F(CollectionTransfer, AMusicMemberOutsideTheMusicRootFailsWithNothingWritten) {
  music_root("/srv/music");
  // Begins with the same letters as the music root but lies in a different folder, so a bare
  // prefix comparison would wrongly let it through.
  auto a = asset("/srv/musicbox/a.mp3");
  auto node = collection("Party");
  ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {a}}});
  dialogs->folders.push_back(out.string());
  EXPECT_EQ(run("export_collection", {{"nodeId", node}}).error(),
            "„/srv/musicbox/a.mp3“ liegt nicht unter dem ausgewählten Player-Ordner /srv/music");
  EXPECT_TRUE(entries(out).empty());
}

TEST_F(CollectionTransfer, ExportDeleteImportGivesTheSameTree) {
  auto a = asset("/p/a.jpg");
  auto b = asset("/p/b.jpg");
  auto c = asset("/p/c.jpg");
  auto other = collection("Andere");
  auto node = collection("Reise");
  auto x = collection("X", node);
  auto y = collection("y", node);
  auto deep = collection("tief", x);
  ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", {c, a}}});
  ok("add_assets_to_collection", {{"nodeId", x}, {"assetIds", {b}}});
  ok("add_assets_to_collection", {{"nodeId", deep}, {"assetIds", {a, b, c}}});
  // Moves c in front of a, turning a, b, c into c, a, b, so the round trip has to keep an order
  // that was changed by hand.
  ok("reorder_assets", {{"nodeId", deep}, {"assetIds", {c}}, {"targetAssetId", a}, {"placeAfter", false}});
  (void)y;
  // Has to be taken before the collection is deleted further down.
  std::string before = tree(node);

  Json exported = export_to(node);
  std::string manifest = exported["path"].get<std::string>() + "/manifest.json";
  // While the collection still exists under its name the import is refused by the unique name.
  auto clash = import_from(manifest);
  EXPECT_FALSE(clash.ok);
  EXPECT_NE(clash.error().find("UNIQUE"), std::string::npos) << clash.error();
  // "Andere", "Reise", "X", "y" and "tief": the refused import left no partial tree beside them.
  EXPECT_EQ(node_count(), 5);

  // Frees the name "Reise". The assets stay in the catalogue, which is why the import finds every
  // path again.
  ok("delete_collection", {{"nodeId", node}});
  auto imported = import_from(manifest);
  ASSERT_TRUE(imported.ok) << imported.error();
  // "Reise", "X", "y" and "tief" are four collections, and 2 + 1 + 3 members make six.
  EXPECT_EQ(imported.value,
            (Json{{"path", manifest}, {"collections", 4}, {"assets", 6}, {"missing_assets", 0}}));
  auto top = ids("SELECT id FROM nodes WHERE parent_id IS NULL AND name='Reise' AND ?1", 1);
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(tree(top[0]), before);
  // After the collections that were there.
  EXPECT_EQ(ids("SELECT id FROM nodes WHERE parent_id IS NULL AND ?1 ORDER BY position", 1),
            (std::vector<std::int64_t>{other, top[0]}));
}

TEST_F(CollectionTransfer, MissingAndRepeatedMembersKeepTheirIndexesAndNamesAreTrimmed) {
  auto b = asset("/p/B.jpg");
  auto c = asset("/p/c.jpg");
  // Each entry claims position 77, so positions 1 and 3 in the result can only come from the index
  // in the array.
  auto member = [](const std::string& path) {
    return Json{{"path", path},     {"filename", "x"}, {"file_size", 1},
                {"modified_at", 1}, {"rating", 0},     {"position", 77}};
  };
  Json doc = {{"format", "de.lumora.app.collection"},
              {"version", 1},
              {"exported_at", 1},
              {"collection",
               {{"name", "  Neu  "},
                {"assets",
                 {member("/p/a.jpg"), member("/p/B.jpg"), member("/p/b.jpg"), member("/p/c.jpg"),
                  member("/p/B.jpg")}},
                {"children", {{{"name", "   "}, {"assets", Json::array()}, {"children", Json::array()}}}}}}};
  auto result = import_from(dir.write("m.json", doc.dump()));
  ASSERT_TRUE(result.ok) << result.error();
  EXPECT_EQ(result.value["collections"], 2);
  // By index: 0 is unknown, 1 is B.jpg, 2 is unknown because b.jpg differs in case, 3 is c.jpg, 4
  // is B.jpg again. That gives three found, the repeat included, and two missing.
  EXPECT_EQ(result.value["assets"], 3);
  EXPECT_EQ(result.value["missing_assets"], 2);
  auto top = ids("SELECT id FROM nodes WHERE name='Neu' AND ?1", 1).at(0);
  // The repeated B.jpg keeps its first index, 1, and the missing entries leave gaps. The child's
  // blank name is trimmed to an empty one and accepted.
  EXPECT_EQ(tree(top), "Neu[/p/B.jpg@1,/p/c.jpg@3,]{[]{}}");
  (void)b;
  (void)c;
}

TEST_F(CollectionTransfer, BadManifestsAreRefusedAndAddNothing) {
  // Makes /p/a.jpg known, so the row with clashing siblings really has a membership to undo.
  asset("/p/a.jpg");
  const std::string good =
      R"({"format":"de.lumora.app.collection","version":1,"exported_at":1,"collection":{"name":"N","assets":[)"
      R"({"path":"/p/a.jpg","filename":"a.jpg","file_size":1,"modified_at":1,"rating":0,"position":0}],)"
      R"("children":[{"name":"K","assets":[],"children":[]}]}})";
  struct Case {
    std::string text, error;
  } cases[] = {
      {good + " x", "Kein gültiges JSON"},
      {R"({"format":"de.lumora.app.collection","exported_at":1,"collection":{"name":"N","assets":[],"children":[]}})",
       "missing field `version`"},
      {R"({"format":"de.lumora.app.collection","version":1,"version":1,"exported_at":1,"collection":{"name":"N","assets":[],"children":[]}})",
       "duplicate field `version`"},
      {R"({"format":"de.lumora.app.slideshow","version":1,"exported_at":1,"collection":{"name":"N","assets":[],"children":[]}})",
       "Unbekanntes Sammlungsformat"},
      {std::string("\xff\xfe"), "Die Datei ist kein gültiger UTF-8-Text"},
      // Two siblings whose names differ only in case: the unique index refuses, the whole tree goes.
      {R"({"format":"de.lumora.app.collection","version":1,"exported_at":1,"collection":{"name":"N","assets":[)"
       R"({"path":"/p/a.jpg","filename":"a.jpg","file_size":1,"modified_at":1,"rating":0,"position":0}],)"
       R"("children":[{"name":"K","assets":[],"children":[]},{"name":" k","assets":[],"children":[]}]}})",
       "UNIQUE"},
  };
  for (const auto& c : cases) {
    auto answer = import_from(dir.write("bad.json", c.text));
    ASSERT_FALSE(answer.ok) << c.text;
    EXPECT_NE(answer.error().find(c.error), std::string::npos) << c.text << ": " << answer.error();
    // The catalogue starts without collections, so any count above zero is a leftover of the
    // refused import.
    EXPECT_EQ(node_count(), 0) << c.text;
    EXPECT_EQ(member_count(), 0) << c.text;
  }
  EXPECT_FALSE(import_from((dir.path() / "fehlt.json").string()).ok);
  // The refused manifests name their root "N" too, so a leftover "N" would make this import fail
  // on the unique name.
  EXPECT_TRUE(import_from(dir.write("good.json", good)).ok);
}

// A manifest is a file the user picks: whatever it is, the import answers at once with a German
// reason (or reads it in linear time) and adds nothing.
TEST_F(CollectionTransfer, HostileManifestsAnswerAtOnceAndAddNothing) {
  const std::string head = R"({"format":"de.lumora.app.collection","version":1,"exported_at":1,)";
  const std::string tree = R"("collection":{"name":"N","assets":[],"children":[]})";
  std::string many_keys = head + R"("extra":{)";
  // The keys all differ, so the duplicate check never ends early; comparing each key with all
  // earlier ones would take about 45 billion comparisons.
  for (int i = 0; i < 300000; ++i) many_keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  many_keys += "}," + tree + "}";
  // Opening a pipe for reading normally waits until someone writes, so the file type has to be
  // settled without such a wait.
  const std::string fifo = (dir.path() / "fifo.json").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = (dir.path() / "zero.json").string();
  // Reached through a link and without an end: the type that counts is that of the link's target.
  fs::create_symlink("/dev/zero", zero);
  const std::string huge = dir.write("huge.json", "");
  // One byte above the limit of 64 MiB.
  fs::resize_file(huge, (64u << 20) + 1);  // sparse: nothing is written
  fs::create_directories(dir.path() / "ordner.json");
  struct Case {
    std::string path, error;  // error empty: imported
  } cases[] = {
      {dir.write("deep.json",
                 head + R"("extra":)" + std::string(50000, '[') + std::string(50000, ']') + "," + tree + "}"),
       "Die Sammlung ist zu tief verschachtelt"},
      {dir.write("nul.json", head + tree + "}" + std::string(1, '\0') + "x"),
       "Kein gültiges JSON (Zeile 1, Spalte "},
      {fifo, "Keine reguläre Datei"},
      {zero, "Keine reguläre Datei"},
      {(dir.path() / "ordner.json").string(), "Keine reguläre Datei"},
      {huge, "Datei ist zu groß (mehr als 64 MiB)"},
      {dir.write("many.json", many_keys), ""},
  };
  // The deep row nests under an unknown key, so the depth limit holds for ignored values too. In
  // the NUL row text follows a complete document, so reading may not stop at the zero byte.
  for (const auto& c : cases) {
    auto started = std::chrono::steady_clock::now();
    auto answer = import_from(c.path);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.path;
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << c.path << ": " << answer.error();
      // The accepted row adds a collection, so it has to stand last: rows after it would fail the
      // check for zero nodes.
      continue;
    }
    ASSERT_FALSE(answer.ok) << c.path;
    // Compares the beginning only, which leaves the column number in the JSON message open.
    EXPECT_TRUE(answer.error().starts_with(c.error)) << c.path << ": " << answer.error();
    EXPECT_EQ(node_count(), 0) << c.path;
  }
}

}  // namespace
}  // namespace lumora::shell
