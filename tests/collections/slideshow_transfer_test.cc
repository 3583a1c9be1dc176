// Show folders written and read back through the real command table: what a first export and a
// synchronisation write, the names in the folder, the refusals, the round trip through a deleted
// collection, and older folders without a show description.
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "collections/slideshow_import.h"
#include "media/image_fixtures.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "shell/collection_fixture.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;

// Answers the folder and save dialogs from one preset value, so the export and import commands run
// without a window, and logs what each dialog was asked to show.
class ScriptedDialogs : public platform::DialogProvider {
 public:
  // Stays in force until a test changes it. No value means the user cancelled.
  std::optional<std::string> answer;
  std::vector<std::string> titles;
  std::optional<std::string> choose_folder(const platform::FolderDialog& d) override {
    titles.push_back(d.title);
    return answer;
  }
  // Opening single files plays no part in these tests; it picks nothing and is not logged.
  std::vector<std::string> open_files(const platform::OpenFilesDialog&) override { return {}; }
  std::optional<std::string> save_file(const platform::SaveFileDialog& d) override {
    // The suggested name is logged with the title, so a test can check how a collection's name was
    // turned into a file name.
    titles.push_back(d.title + " / " + d.suggested_name);
    return answer;
  }
};

// Binary mode keeps line endings as written, which the exact comparisons need. A file that cannot
// be opened reads as an empty text.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SlideshowTransferTest : public CollectionFixture {
 protected:
  // The member initialiser of dialogs has run before this body, so the pointer is set. The app and
  // the test share the object, and an answer set later reaches the command.
  SlideshowTransferTest() { app.manage<platform::DialogProvider>(dialogs); }

  // A catalogued file made for real: a picture of w × h, or bytes for anything else.
  std::int64_t file(const std::string& relative, int w = 0, int h = 0, const std::string& bytes = "abc") {
    // Subfolders are kept, so two files may have the same name in different folders, which the
    // tests for name clashes and ambiguous matches rely on.
    fs::path path = dir.path() / "media" / relative;
    fs::create_directories(path.parent_path());
    if (w > 0) {
      media::testing_support::save(media::testing_support::flat_image(w, h, {10, 200, 30}), path.string());
    } else {
      // The temporary stream closes at the end of this statement, so the size read below is that
      // of the full content.
      std::ofstream(path, std::ios::binary) << bytes;
    }
    return asset(path.string(), {{"file_size", static_cast<std::int64_t>(fs::file_size(path))}});
  }
  // Goes through the command, unlike a direct insert; the collection takes the files in the order
  // of the list.
  void join(std::int64_t node, std::vector<std::int64_t> ids) {
    ok("add_assets_to_collection", {{"nodeId", node}, {"assetIds", ids}});
  }
  lumora::testing::Answer export_show(std::int64_t node, bool sync,
                                      std::optional<fs::path> folder = std::nullopt) {
    // Without a folder the dialog counts as cancelled. A synchronisation that succeeds this way
    // has used the remembered folder and not the dialog.
    dialogs->answer = folder ? std::optional<std::string>(folder->string()) : std::nullopt;
    return run("export_collection_slideshow", {{"nodeId", node}, {"sync", sync}});
  }
  lumora::testing::Answer import_show(const fs::path& folder) {
    dialogs->answer = folder.string();
    return run("import_slideshow");
  }
  // The collection's order, kept apart from the show's order below; an import has to fill both.
  std::vector<std::int64_t> members(std::int64_t node) {
    return ids("SELECT asset_id FROM node_assets WHERE node_id=?1 ORDER BY position", node);
  }
  std::vector<std::int64_t> show_order(std::int64_t node) {
    return ids("SELECT asset_id FROM slideshow_project_assets WHERE collection_id=?1 ORDER BY position",
               node);
  }
  std::int64_t node_named(const std::string& name) {
    // -1 matches no row, so a missing collection fails a check for a positive id.
    return db::query_int(db, "SELECT id FROM nodes WHERE name=?1", name).value_or(-1);
  }

  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
};

TEST_F(SlideshowTransferTest, AFirstExportWritesEverythingAndASyncNothing) {
  // The colon cannot stay in a suggested file name and becomes an underscore there, while
  // show.json keeps the name as it is.
  auto show = collection("Urlaub: Süd");
  // One pixel over the limit and exactly at it: 2401 is scaled down and renamed to x.2400.jpg,
  // 2400 is copied as klein.png.
  auto big = file("a/x.png", 2401, 10), small = file("a/klein.png", 2400, 10);
  // The two names differ in case alone and meet in one folder, so the second becomes A-1.jpg.
  // Their contents differ, to show which source went where.
  auto lower = file("a/a.jpg", 0, 0, "eins"), upper = file("b/A.jpg", 0, 0, "zwei!");
  auto song = file("a/lied.mp3", 0, 0, "ID3"), tune = file("a/tune.m4a", 0, 0, "m4a"),
       clip = file("a/clip.mov");
  auto gone = file("a/weg.jpg");
  // The song comes first here but last in the exported order, since opening the show puts audio
  // behind the pictures.
  join(show, {song, big, small, lower, upper, tune, clip, gone});
  // Removed after it was catalogued and joined: it is still a member, is counted as missing and
  // does not stop the export.
  fs::remove(dir.path() / "media/a/weg.jpg");
  // Creates the project, which is where the export path is stored. Without it a later
  // synchronisation would have no folder.
  ok("slideshow_active_asset_order", {{"collectionId", show}});

  EXPECT_EQ(export_show(show, true).error(), "Diese Show wurde noch nicht exportiert");
  EXPECT_EQ(export_show(show, false).error(), "Export abgebrochen");
  EXPECT_EQ(dialogs->titles.back(), "Zielort und Namen für Diaschau wählen / Urlaub_ Süd");

  // The test creates neither out nor Urlaub, so the export has to make the parent folder as well.
  fs::path folder = dir.path() / "out" / "Urlaub";
  auto first = export_show(show, false, folder);
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(first.value["path"], folder.string());
  EXPECT_EQ(first.value["collections"], 1);
  // Eight files joined and one is gone: five go to pic/, the film clip among them, and two to
  // mp3/.
  EXPECT_EQ(first.value["assets"], 7);
  EXPECT_EQ(first.value["missing_assets"], 1);
  EXPECT_EQ(
      read(folder / "slideorder.txt"),
      "pic/x.2400.jpg\npic/klein.png\npic/a.jpg\npic/A-1.jpg\npic/clip.mov\nmp3/lied.mp3\nmp3/tune.m4a");
  auto downsized = vips::VImage::new_from_file((folder / "pic/x.2400.jpg").c_str());
  EXPECT_EQ(downsized.width(), 2400);
  EXPECT_EQ(read(folder / "pic/A-1.jpg"), "zwei!");
  EXPECT_EQ(read(folder / "mp3/tune.m4a"), "m4a");
  // The first 15 characters are the whole first line with its newline.
  EXPECT_EQ(read(folder / "slideconfig.txt").substr(0, 15), "Standzeit=6000\n");
  auto show_json = Json::parse(read(folder / "show.json"));
  EXPECT_EQ(show_json["name"], "Urlaub: Süd") << "the name as stored";
  EXPECT_EQ(show_json["audio"].size(), 2u);
  EXPECT_EQ(show_json["slides"][0]["sourcePath"], (dir.path() / "media/a/x.png").string());
  // The folder holds two descriptions: the collection's manifest, and show.json with its own
  // format marker.
  EXPECT_EQ(Json::parse(read(folder / "manifest.json"))["format"], "de.lumora.app.collection");
  EXPECT_EQ(db::query_text(db, "SELECT export_path FROM slideshow_projects WHERE collection_id=?1", show),
            folder.string());

  // No folder is passed, so success here depends on the export path stored by the first run.
  auto again = export_show(show, true);
  ASSERT_TRUE(again.ok) << again.error();
  EXPECT_EQ(again.value["assets"], 0) << "an unchanged show writes nothing, the downsized picture neither";

  // A changed source is written again; a copy whose size changed too.
  media::testing_support::save(media::testing_support::flat_image(3000, 20, {1, 2, 3}),
                               (dir.path() / "media/a/x.png").string());
  // Grows from 4 to 13 bytes, so the change shows in the size even if the time stamp were the
  // same.
  std::ofstream(dir.path() / "media/a/a.jpg") << "eins und mehr";
  auto changed = export_show(show, true);
  ASSERT_TRUE(changed.ok) << changed.error();
  // The enlarged picture and a.jpg. The five other files are unchanged and not counted.
  EXPECT_EQ(changed.value["assets"], 2);
  EXPECT_EQ(read(folder / "pic/a.jpg"), "eins und mehr");
}

TEST_F(SlideshowTransferTest, SyncRefusesAFolderThatHoldsNoShowOfOursAndFilesAreReplacedNotFollowed) {
  auto show = collection("Show");
  auto pic = file("p.jpg", 0, 0, "bild");
  join(show, {pic});
  ok("slideshow_active_asset_order", {{"collectionId", show}});
  // The folder exists but is empty, so the refusal below is about its content and not about a
  // missing path.
  fs::path folder = dir.path() / "fremd";
  fs::create_directories(folder);
  // Sets the remembered path by hand, as if an export had gone there, so that the synchronisation
  // gets as far as looking into the folder.
  db::execute(db, "UPDATE slideshow_projects SET export_path=?2 WHERE collection_id=?1", show,
              folder.string());
  auto refused = export_show(show, true);
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.error().find("keine Diaschau"), std::string::npos) << refused.error();
  // The refusal has to come before the first write, or a foreign folder would be left with parts
  // of a show.
  EXPECT_FALSE(fs::exists(folder / "pic"));

  // A link standing where a description file goes is replaced, and what it pointed at stays.
  fs::path precious = dir.path() / "wichtig.txt";
  std::ofstream(precious) << "meins";
  // Writing through this link would overwrite wichtig.txt. The file therefore has to be put in
  // place of the link, which the next checks show from both sides.
  fs::create_symlink(precious, folder / "show.json");
  // Choosing a folder in the dialog is allowed where the synchronisation refused; the check for an
  // existing show applies to the remembered path.
  ASSERT_TRUE(export_show(show, false, folder).ok);
  EXPECT_EQ(read(precious), "meins");
  EXPECT_FALSE(fs::is_symlink(folder / "show.json"));
  EXPECT_TRUE(export_show(show, true).ok) << "now the folder holds our show";
}

TEST_F(SlideshowTransferTest, WhatTheProjectSaysDecidesWhatIsStaged) {
  auto show = collection("Ohne Projekt");
  auto big = file("x.png", 2401, 10), clip = file("clip.mp4", 0, 0, "mp4");
  // The clip joins first. Without a project the export follows the collection's own order, so it
  // must come first in slideorder.txt too.
  join(show, {clip, big});

  // No project yet: the default settings, downsizing included, and no folder remembered.
  fs::path plain = dir.path() / "ohne";
  auto first = export_show(show, false, plain);
  ASSERT_TRUE(first.ok) << first.error();
  EXPECT_EQ(read(plain / "slideorder.txt"), "pic/clip.mp4\npic/x.2400.jpg");
  EXPECT_EQ(read(plain / "slideconfig.txt"),
            "Standzeit=6000\nBlendendauer=1000\nScaleStart=1.08\nScaleEnde=1.16\nBewegung=1\nStartbild=300\n"
            "Blendzeit=0\nBildLoop=0\nAudioLoop=1\nAudio=1\n");
  EXPECT_TRUE(fs::is_directory(plain / "mp3")) << "both subfolders, also an empty one";
  // Exporting does not create a project. There is then no row to hold the path, which is why the
  // synchronisation below is refused as not yet exported.
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM slideshow_projects"), 0);
  EXPECT_EQ(export_show(show, true).error(), "Diese Show wurde noch nicht exportiert");

  // Downsizing switched off: the large picture is copied under its own name.
  ok("slideshow_active_asset_order", {{"collectionId", show}});
  // Settings are read, changed and written back whole, because the command does not accept a
  // partial set.
  Json settings = ok("slideshow_settings", {{"collectionId", show}});
  settings["export_2400"] = false;
  ok("set_slideshow_settings", {{"collectionId", show}, {"settings", settings}});
  fs::path copied = dir.path() / "kopiert";
  ASSERT_TRUE(export_show(show, false, copied).ok);
  EXPECT_EQ(read(copied / "slideorder.txt"), "pic/clip.mp4\npic/x.png");
  // Compared byte for byte: with downsizing off the picture is copied, not decoded and saved
  // again.
  EXPECT_EQ(read(copied / "pic/x.png"), read(dir.path() / "media/x.png"));

  // An active order of files that left the collection stages nothing, not the members instead.
  ok("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", {big}}});
  // The show is not opened between this and the export, so no synchronisation steps in. The clip
  // is still a member; falling back to the members would export one file instead of none.
  ok("remove_assets_from_collection", {{"nodeId", show}, {"assetIds", {big}}});
  fs::path none = dir.path() / "leer";
  auto empty = export_show(show, false, none);
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.value["assets"], 0);
  EXPECT_EQ(read(none / "slideorder.txt"), "");
  // Both lists must be present as empty arrays, not null or left out.
  auto show_json = Json::parse(read(none / "show.json"));
  EXPECT_EQ(show_json["slides"], Json::array());
  EXPECT_EQ(show_json["audio"], Json::array());
}

TEST_F(SlideshowTransferTest, AnExportComesBackAfterItsCollectionWasDeleted) {
  auto show = collection("Rundreise");
  auto a = file("a.jpg"), b = file("b.jpg"), c = file("c.jpg"), song = file("s.mp3");
  join(show, {a, b, c, song});
  ok("slideshow_active_asset_order", {{"collectionId", show}});
  // b is left out and the song is named in the middle. Stored, this is c, a, song, and the folder
  // must bring back just that.
  ok("set_slideshow_active_asset_order", {{"collectionId", show}, {"assetIds", {c, song, a}}});
  // Every value differs from its default, so a setting lost on the way would show. A blendzeit of
  // 50 also tells the two files apart: read from slideconfig.txt it would become 50000.
  Json settings = {{"standzeit", 4000},   {"blendendauer", 500}, {"scale_start", 1.25}, {"scale_ende", 1.5},
                   {"bewegung", 0.3},     {"startbild", 10},     {"blendzeit", 50},     {"bild_loop", true},
                   {"audio_loop", false}, {"audio", false},      {"export_2400", false}};
  ok("set_slideshow_settings", {{"collectionId", show}, {"settings", settings}});
  fs::path folder = dir.path() / "Rundreise";
  ASSERT_TRUE(export_show(show, false, folder).ok);
  // The text file carries the bare 50, so the 50 after the import has to come from show.json.
  EXPECT_NE(read(folder / "slideconfig.txt").find("Blendzeit=50\n"), std::string::npos);

  // Importing while the collection exists collides on its name. The count below shows that the
  // failed import leaves no second collection.
  auto clash = import_show(folder);
  ASSERT_FALSE(clash.ok) << "the collection still exists";
  EXPECT_NE(clash.error().find("UNIQUE"), std::string::npos) << clash.error();
  EXPECT_EQ(db::query_int(db, "SELECT COUNT(*) FROM nodes"), 1);

  // Deletes the collection but not the catalogued files, so the source paths in show.json still
  // lead to the same ids.
  ok("delete_collection", {{"nodeId", show}});
  // Takes a position first, so the imported collection has to be placed after an existing one.
  auto other = collection("Andere");
  auto back = import_show(folder);
  ASSERT_TRUE(back.ok) << back.error();
  // The answer is compared as text, with its keys in order. The folder path is inserted as it is,
  // which holds as long as it needs no JSON escapes.
  EXPECT_EQ(back.value.dump(),
            R"({"path":")" + folder.string() + R"(","collections":1,"assets":3,"missing_assets":0})");
  EXPECT_EQ(dialogs->titles.back(), "Bestehende Diaschau importieren");
  auto node = node_named("Rundreise");
  // b was not part of the exported show, so it does not come back as a member either.
  EXPECT_EQ(members(node), (std::vector<std::int64_t>{c, a, song}));
  EXPECT_EQ(show_order(node), (std::vector<std::int64_t>{c, a, song}));
  EXPECT_GT(db::query_int(db, "SELECT position FROM nodes WHERE id=?1", node),
            db::query_int(db, "SELECT position FROM nodes WHERE id=?1", other));
  settings["export_2400"] = true;  // not carried by the folder: the column's default
  EXPECT_EQ(ok("slideshow_settings", {{"collectionId", node}}), settings) << "Blendzeit 50 from show.json";

  dialogs->answer.reset();
  EXPECT_EQ(run("import_slideshow").error(), "Import abgebrochen");
}

TEST_F(SlideshowTransferTest, AShowDescriptionWithoutEntriesStillGivesNameAndSettings) {
  auto a = file("a.jpg");
  fs::path folder = dir.path() / "Ordnername";
  fs::create_directories(folder);
  // The one slide in show.json has a blank path and so yields no entry; the files are then taken
  // from here, matched by name.
  std::ofstream(folder / "slideorder.txt") << "pic/a.jpg";
  // Standzeit=9 would give 9000. Startbild is not in show.json, so its 5 has to survive the layer
  // above.
  std::ofstream(folder / "slideconfig.txt") << "Standzeit=9\nStartbild=5\n";
  std::ofstream(folder / "show.json")
      << R"({"format":"de.lumora.app.slideshow","name":"  Sommer  ","slides":[{"sourcePath":"  "}],)"
         R"("settings":{"standzeit":6,"bildLoop":1}})";
  auto imported = import_show(folder);
  ASSERT_TRUE(imported.ok) << imported.error();
  EXPECT_EQ(imported.value["assets"], 1);
  auto node = node_named("Sommer");
  ASSERT_GT(node, 0) << "the show's name, trimmed";
  EXPECT_EQ(show_order(node), (std::vector<std::int64_t>{a}));
  auto settings = ok("slideshow_settings", {{"collectionId", node}});
  EXPECT_EQ(settings["standzeit"], 6) << "show.json over slideconfig.txt";
  EXPECT_EQ(settings["startbild"], 5);
  EXPECT_EQ(settings["bild_loop"], true);

  // A catalogue path that is gone is missing, even though a file of that name is catalogued.
  fs::path stale = dir.path() / "Veraltet";
  fs::create_directories(stale);
  // No name is given, so the collection takes the folder's. The source path is not in the
  // catalogue, and the file name a.jpg beside it must not be used as a second try.
  std::ofstream(stale / "show.json") << Json{
      {"format", "de.lumora.app.slideshow"},
      {"slides",
       {{{"file", "pic/a.jpg"},
         {"sourcePath", "/weg/a.jpg"}}}}}.dump();
  auto missing = import_show(stale);
  ASSERT_TRUE(missing.ok) << missing.error();
  EXPECT_EQ(missing.value["assets"], 0);
  EXPECT_EQ(missing.value["missing_assets"], 1);
  EXPECT_TRUE(show_order(node_named("Veraltet")).empty());
}

TEST_F(SlideshowTransferTest, OlderFoldersAreMatchedThroughTheManifestOrByAUniqueName) {
  // Names are matched without regard to case: the order file writes A.JPG and bild.jpg for these
  // two.
  auto a = file("x/a.jpg"), b = file("x/Bild.jpg"), song = file("x/lied.mp3");
  // Two files with one name: without a manifest entry there is no way to choose, so the name
  // counts as missing.
  file("y/twin.jpg");
  file("z/twin.jpg");
  auto only_manifest = file("w/m.jpg");
  file("v/m.jpg");  // by name alone, m.jpg would match neither
  // The trailing space is part of the folder's name on disk but must not end up in the
  // collection's name.
  fs::path folder = dir.path() / "Alte Show ";
  fs::create_directories(folder / "mp3");
  fs::create_directories(folder / "pic");
  std::ofstream(folder / "slideorder.txt")
      << "\n# Kommentar\npic/A.JPG\npic/bild.jpg\npic/TWIN.jpg\nfehlt.jpg\n"
         "pic/M.JPG";
  // Not listed in slideorder.txt. It is found by listing mp3/ and goes behind the listed entries.
  std::ofstream(folder / "mp3/lied.mp3") << "x";
  std::ofstream(folder / "mp3/.DS_Store") << "x";
  // The link is passed over: it appears neither among the members nor in the count of missing
  // files.
  fs::create_symlink(dir.path() / "media/x/lied.mp3", folder / "mp3/verweis.mp3");
  std::ofstream(folder / "slideconfig.txt") << "Standzeit=7\nBlendzeit=50\nBewegung=0.5\naudio = 0\n";
  // A show.json with another format marker is treated as no show description, so neither its name
  // nor its absent settings matter.
  std::ofstream(folder / "show.json") << R"({"format":"de.lumora.app.collection","name":"Nicht diese"})";
  // The manifest names m.jpg by its catalogue path and in another case: that path is taken.
  Json manifest = {{"format", "de.lumora.app.collection"},
                   {"version", 1},
                   {"exported_at", 0},
                   {"collection",
                    {{"name", "Alt"},
                     {"assets",
                      {{{"path", (dir.path() / "media/w/m.jpg").string()},
                        {"filename", "m.JPG"},
                        {"file_size", 3},
                        {"modified_at", 0},
                        {"rating", 0},
                        {"position", 0}}}},
                     {"children", Json::array()}}}};
  std::ofstream(folder / "manifest.json") << manifest.dump();

  auto imported = import_show(folder);
  ASSERT_TRUE(imported.ok) << imported.error();
  // Seven entries were read, five lines and two files in mp3/: a.jpg, Bild.jpg, m.jpg and lied.mp3
  // are found, the other three are missing.
  EXPECT_EQ(imported.value["assets"], 4);
  EXPECT_EQ(imported.value["missing_assets"], 3) << "TWIN.jpg (two files), fehlt.jpg and .DS_Store";
  auto node = node_named("Alte Show");
  ASSERT_GT(node, 0) << "named after the folder, trimmed";
  EXPECT_EQ(show_order(node), (std::vector<std::int64_t>{a, b, only_manifest, song}));
  auto settings = ok("slideshow_settings", {{"collectionId", node}});
  EXPECT_EQ(settings["standzeit"], 7000);
  EXPECT_EQ(settings["blendzeit"], 50000) << "a folder without show.json takes slideconfig.txt as it stands";
  EXPECT_EQ(settings["bewegung"], 0.5);
  EXPECT_EQ(settings["audio"], false);

  // The same name in slideorder.txt and in mp3/: one member, not a failed import.
  fs::path twice = dir.path() / "Zweimal";
  fs::create_directories(twice / "mp3");
  // This line and the listing of mp3/ lead to the same file; entering it twice would clash in the
  // membership table.
  std::ofstream(twice / "slideorder.txt") << "mp3/lied.mp3";
  std::ofstream(twice / "mp3/lied.mp3") << "x";
  auto deduplicated = import_show(twice);
  ASSERT_TRUE(deduplicated.ok) << deduplicated.error();
  EXPECT_EQ(show_order(node_named("Zweimal")), (std::vector<std::int64_t>{song}));

  fs::path empty = dir.path() / "Leer";
  fs::create_directories(empty);
  // An empty folder is no error: it gives an empty collection with default settings.
  auto nothing = import_show(empty);
  ASSERT_TRUE(nothing.ok);
  EXPECT_EQ(nothing.value["assets"], 0);
  EXPECT_EQ(nothing.value["missing_assets"], 0);
  EXPECT_EQ(ok("slideshow_settings", {{"collectionId", node_named("Leer")}})["standzeit"], 6000);
}

// A show folder is outside input: its files may be FIFOs or links to devices, and its lists long.
// Each is read in bounded time, every name is matched through one index of the manifest's members,
// and the show still comes in.
TEST_F(SlideshowTransferTest, HostileShowFoldersAreReadAtOnce) {
  auto kept = file("x/behalten.jpg");
  fs::path folder = dir.path() / "Fremd";
  fs::create_directories(folder);
  std::string order = "pic/behalten.jpg\n";
  Json assets = Json::array();
  // None of the 20000 listed names is among the 20000 manifest members, so every lookup is a full
  // miss. Comparing each with each would take 400 million comparisons.
  for (int i = 0; i < 20000; ++i) {
    order += "pic/n" + std::to_string(100000 + i) + ".jpg\n";
    assets.push_back({{"path", "/weg/m" + std::to_string(100000 + i) + ".jpg"},
                      {"filename", "m" + std::to_string(100000 + i) + ".jpg"},
                      {"file_size", 1},
                      {"modified_at", 0},
                      {"rating", 0},
                      {"position", i}});
  }
  std::ofstream(folder / "slideorder.txt") << order;
  Json manifest = {{"format", "de.lumora.app.collection"},
                   {"version", 1},
                   {"exported_at", 0},
                   {"collection", {{"name", "M"}, {"assets", assets}, {"children", Json::array()}}}};
  std::ofstream(folder / "manifest.json") << manifest.dump();
  // Opening a FIFO for reading waits until someone writes to it, and nobody does here, so a plain
  // open would hang.
  ASSERT_EQ(::mkfifo((folder / "show.json").c_str(), 0600), 0);
  // This device never reaches an end, so reading until end of file would not finish.
  fs::create_symlink("/dev/zero", folder / "slideconfig.txt");
  auto started = std::chrono::steady_clock::now();
  // Called directly, so the time limit covers the reading of the folder and not the database work
  // of the import.
  auto reading = collections::read_show_folder(folder.string());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  ASSERT_EQ(reading.entries.size(), 20001u);
  EXPECT_EQ(reading.entries[0].file_name, "behalten.jpg");
  // Reads the same folder once more through the command; the FIFO and the device must not hold up
  // this path either.
  auto imported = import_show(folder);
  ASSERT_TRUE(imported.ok) << imported.error();
  // One of the 20001 names is catalogued. The misses do not stop the import.
  EXPECT_EQ(show_order(node_named("Fremd")), (std::vector<std::int64_t>{kept}));
}

// Settings at the edge of 64 bits come in at the largest value the page holds exactly: what the
// options panel shows can be saved back unchanged.
TEST_F(SlideshowTransferTest, ExtremeSettingsOfAShowCanBeSavedBackFromThePage) {
  fs::path folder = dir.path() / "Extrem";
  fs::create_directories(folder);
  // Covers the largest signed 64-bit integer, a real far beyond that range, and 2 to the power of
  // 62, which fits 64 bits but is above the limit for exact values.
  std::ofstream(folder / "show.json")
      << R"({"format":"de.lumora.app.slideshow","settings":{"standzeit":9223372036854775807,)"
         R"("blendendauer":1e300,"startbild":9223372036854775807,"blendzeit":4611686018427387904}})";
  ASSERT_TRUE(import_show(folder).ok);
  auto node = node_named("Extrem");
  auto settings = ok("slideshow_settings", {{"collectionId", node}});
  for (const char* key : {"standzeit", "blendendauer", "startbild", "blendzeit"}) {
    // 2 to the power of 53, less one: up to here a double holds every integer exactly, so the
    // conversion below gives back the same digits.
    EXPECT_EQ(settings[key], 9007199254740991) << key;
    // The page holds a double and writes back its integer digits.
    settings[key] = static_cast<std::uint64_t>(static_cast<double>(settings[key].get<std::int64_t>()));
  }
  Json page = settings;
  // Goes through the strict decoding. Had 9223372036854775807 been stored as it came, the double
  // would round it up to 9223372036854775808, which no longer fits the field and would be refused.
  auto saved = run("set_slideshow_settings", {{"collectionId", node}, {"settings", page}});
  EXPECT_TRUE(saved.ok) << page.dump() << ": " << saved.error();
}

}  // namespace
}  // namespace lumora::shell
