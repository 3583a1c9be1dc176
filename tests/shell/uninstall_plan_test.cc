// The uninstall preview on a fake home: what goes to the Trash, what stays, and which files count
// as catalogues. Nothing below touches the real user's folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "catalog/catalog_meta.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "core/json.h"
#include "shell/uninstall.h"
#include "testing/temp_dir.h"

namespace lumora::uninstall {
namespace {

namespace fs = std::filesystem;

// Builds real SQLite catalogues and a fake installation in temporary folders and compares the
// complete lists that the preview returns. make_catalog can record a saved_path in a catalogue,
// and that entry leads make_plan to copies outside the data folder. The fixture lays out one home
// with entries that belong to the app and near misses; a test changes files or its Environment
// first and then calls make_plan. The remaining tests cover catalogue recognition, the name and
// path rules, the plan file's text and the selection dialog, which is replaced by a scripted one.
void make_catalog(const std::string& path, std::optional<std::string> saved_path = std::nullopt) {
  // SQLite creates a missing file but not a missing folder.
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(ensure_catalog_schema(path).ok());
  if (saved_path) {
    auto db = open_database(path);
    ASSERT_TRUE(db.ok());
    set_catalog_meta(*db, "saved_path", saved_path);
  }
}

// A failed ASSERT in a helper like this ends the helper, not the test that called it; the test
// goes on with the file missing or incomplete.
void make_sqlite_with_tables(const std::string& path, const std::vector<std::string>& tables) {
  auto db = open_database(path);
  ASSERT_TRUE(db.ok());
  // One dummy column is enough, because recognition goes by the table names.
  for (const auto& t : tables) db->exec("CREATE TABLE " + t + "(x)");
}

TEST(UninstallCatalogFile, AcceptsFilesWithTwoOfTheThreeTables) {
  testing::TempDir tmp;
  std::string current = tmp.file("current.sqlite3");
  make_catalog(current);
  // Two of the known names without catalog_meta are enough, while catalog_meta alone, in the next
  // file, is not.
  make_sqlite_with_tables(tmp.file("two.db"), {"assets", "collections"});
  make_sqlite_with_tables(tmp.file("one.db"), {"catalog_meta"});
  make_sqlite_with_tables(tmp.file("other.db"), {"photos", "albums"});
  tmp.write("text.sqlite3", "not a database at all, just some text that is long enough");
  // Points to a catalogue that is accepted under its own name, so the refusal is about the link.
  fs::create_symlink(current, tmp.file("link.sqlite3"));
  fs::create_directories(tmp.file("folder.sqlite3"));

  struct Case {
    std::string name;
    bool expected;
  } cases[] = {{"current.sqlite3", true}, {"two.db", true},          {"one.db", false},
               {"other.db", false},       {"text.sqlite3", false},   {"link.sqlite3", false},
               {"folder.sqlite3", false}, {"missing.sqlite3", false}};
  for (const auto& c : cases) EXPECT_EQ(catalog_file(tmp.file(c.name)), c.expected) << c.name;
}

TEST(UninstallCatalogFile, ReadsANameWithUriCharactersAsAPath) {
  testing::TempDir tmp;
  // In an SQLite URI the "?" starts the parameters, "#" the fragment and %20 is a space. Read that
  // way, the name would end after "a".
  std::string odd = tmp.file("a?mode=rw#x%20.sqlite3");
  make_catalog(odd);
  EXPECT_TRUE(catalog_file(odd));
  // Opening the name as a URI could have created this file.
  EXPECT_FALSE(fs::exists(tmp.file("a")));
}

TEST(UninstallNames, AppEntryNameRule) {
  // The rule compares whole names and case: the two plain names match, and the long one may be
  // followed by a dot and at least one more character. "lumora.x" fails because the short name
  // takes no suffix.
  struct Case {
    std::string name;
    bool expected;
  } cases[] = {{"de.lumora.app", true},   {"lumora", true},          {"de.lumora.app.x", true},
               {"de.lumora.app.", false}, {"de.lumora.appx", false}, {"Lumora", false},
               {"lumora.x", false},       {"DE.LUMORA.APP", false},  {"xde.lumora.app", false}};
  for (const auto& c : cases) EXPECT_EQ(is_app_entry_name(c.name), c.expected) << c.name;
}

TEST(UninstallNames, NormalizedListsAreSortedWithoutDuplicatesOrNestedEntries) {
  // "/h//a/" is tidied to "/h/a" and dropped as a duplicate; "/h/a/inner" and "/h/b/c" go because
  // their parents are listed. "/h/a b" and "/h/ab/x" merely begin with the same letters and stay.
  // A space sorts before a slash, so "/h/a b" comes between "/h/a" and "/h/a/inner": comparing
  // each entry with its direct neighbour would miss that nesting.
  std::vector<std::string> list{"/h/b/c", "/h/a", "/h//a/", "/h/b", "/h/a b", "/h/ab/x", "/h/a/inner"};
  normalize_path_list(list);
  EXPECT_EQ(list, (std::vector<std::string>{"/h/a", "/h/a b", "/h/ab/x", "/h/b"}));
}

// A home with the app's folders, a saved catalogue copy, an install in a prefix and a desktop folder.
class UninstallPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path().string();
    data = home + "/.local/share/de.lumora.app";
    config = home + "/.config/de.lumora.app";
    // Lies outside the app's folders, so nothing but the saved_path in the main catalogue leads to
    // it.
    saved = home + "/Kataloge/Reise.sqlite3";
    make_catalog(saved);
    // As a running copy leaves them: both journal files.
    tmp.write("Kataloge/Reise.sqlite3-wal", "");
    tmp.write("Kataloge/Reise.sqlite3-shm", "");
    // The second argument writes the path of the copy into the catalogue's metadata.
    make_catalog(data + "/catalog.sqlite3", saved);
    // A backup naming a copy that has since gone: listed nowhere.
    make_catalog(data + "/backups/old.sqlite3", home + "/Kataloge/Verschwunden.sqlite3");
    for (const char* entry :
         {"catalog-caches/main/a.jpg", "thumbnails/1.jpg", "webview/localstorage", "media-tools.json"}) {
      tmp.write(".local/share/de.lumora.app/" + std::string(entry), "x");
    }
    tmp.write(".config/de.lumora.app/settings.ini", "x");
    tmp.write(".local/share/lumora/resources/Handbuch.html", "x");
    // Matches the name rule through its dot and suffix, so the plan has to list it although it is
    // a file.
    tmp.write(".local/share/de.lumora.app.x", "x");
    // A near miss of the name rule, as is .cache/de.lumora.application below: neither may turn up
    // in a list.
    tmp.write(".local/share/de.lumora.appx/keep", "x");
    tmp.write(".cache/de.lumora.app/webview/cache", "x");
    tmp.write(".cache/lumora/other", "x");
    tmp.write(".cache/de.lumora.application/other", "x");
    tmp.write("Desktop/Lumora-Affinity/job.json", "x");

    prefix = home + "/prefix";
    exe = tmp.write("prefix/bin/lumora", "#!/bin/sh\n");
    desktop_file = tmp.write("prefix/share/applications/de.lumora.app.desktop", "[Desktop Entry]\n");
    manifest = prefix + "/share/lumora/install-manifest.txt";
    // Four paths, one to a line. The icon is never created, so three files exist, and the manifest
    // lists itself.
    tmp.write("prefix/share/lumora/install-manifest.txt",
              exe + "\n" + desktop_file + "\n" + prefix + "/share/icons/gone.png\n" + manifest + "\n");

    // Every location is set by hand instead of taken from the process, which keeps make_plan
    // inside the temporary home. The keyring stays empty until a test fills it.
    env.data_dir = data;
    env.config_dir = config;
    env.cache_home = home + "/.cache";
    env.home = home;
    env.desktop = home + "/Desktop";
    env.executable = exe;
  }

  testing::TempDir tmp;
  std::string home, data, config, saved, prefix, exe, desktop_file, manifest;
  Environment env;
};

TEST_F(UninstallPlanTest, WithoutCataloguesKeepsTheDataFolderAndTrashesCachesAndTheInstall) {
  // The two flags stand for removing catalogues and removing the Affinity folder. With the first
  // one off, the extra list is not checked: this file does not even exist and the preview still
  // succeeds.
  auto plan = make_plan(env, false, false, {home + "/not-a-catalog.txt"});
  ASSERT_TRUE(plan.ok()) << plan.error_message();
  // The data folder is kept, so its caches are listed one by one; the catalogue and the backups in
  // it are missing here. The lists are sorted by bytes, which puts capitals such as Desktop before
  // prefix.
  EXPECT_EQ(plan->targets, (std::vector<std::string>{
                               home + "/.cache/de.lumora.app",
                               home + "/.cache/lumora",
                               data + "/catalog-caches",
                               data + "/media-tools.json",
                               data + "/thumbnails",
                               data + "/webview",
                               exe,
                               desktop_file,
                               manifest,
                           }));
  // The saved copy is named as kept, without separate entries for its two journal files.
  EXPECT_EQ(plan->retained, (std::vector<std::string>{
                                home + "/.config/de.lumora.app",
                                home + "/.local/share/de.lumora.app",
                                home + "/.local/share/de.lumora.app.x",
                                home + "/.local/share/lumora",
                                home + "/Desktop/Lumora-Affinity",
                                saved,
                            }));
  ASSERT_EQ(plan->notes.size(), 5u);
  // The installed copy is named first, with the files of its list that exist (the manifest included).
  EXPECT_EQ(plan->notes[0], "Die installierte Lumora in „" + prefix +
                                "“ geht mit den 3 Dateien ihrer Installationsliste in den Papierkorb: "
                                "Programm, Hilfeseiten, Symbole und Desktop-Eintrag.");
  EXPECT_EQ(plan->notes[2],
            "API-Schlüssel bleiben im Schlüsselbund bzw. Windows-Anmeldedatenspeicher. Diese Einträge können "
            "nicht in den Papierkorb gelegt werden.");
  EXPECT_EQ(plan->executable, exe);
  EXPECT_EQ(plan->token.size(), 36u);
  // A UUID in text form has groups of 8 and 4 characters, each followed by a dash, so index
  // 8+1+4+1 = 14 is the version digit; 4 marks a random one.
  EXPECT_EQ(plan->token[14], '4');
}

TEST_F(UninstallPlanTest, WithCataloguesTrashesTheFoldersAndTheCataloguesWithTheirSideFiles) {
  std::string extra = home + "/Extra/Zweit.sqlite3";
  make_catalog(extra);
  // This catalogue gets one side file and the saved copy has two, so the plan must list those that
  // exist and not both by rule.
  tmp.write("Extra/Zweit.sqlite3-shm", "");
  auto plan = make_plan(env, true, true, {extra});
  ASSERT_TRUE(plan.ok()) << plan.error_message();
  // The data folder now goes as a whole, so the caches inside it have no entries of their own:
  // nested paths are dropped.
  EXPECT_EQ(plan->targets, (std::vector<std::string>{
                               home + "/.cache/de.lumora.app",
                               home + "/.cache/lumora",
                               home + "/.config/de.lumora.app",
                               home + "/.local/share/de.lumora.app",
                               home + "/.local/share/de.lumora.app.x",
                               home + "/.local/share/lumora",
                               home + "/Desktop/Lumora-Affinity",
                               extra,
                               extra + "-shm",
                               saved,
                               saved + "-shm",
                               saved + "-wal",
                               exe,
                               desktop_file,
                               manifest,
                           }));
  EXPECT_TRUE(plan->retained.empty());
  // Reading the catalogues left no journal files of their own behind.
  for (const auto& db : {extra, data + "/catalog.sqlite3"}) EXPECT_FALSE(fs::exists(db + "-wal")) << db;
  EXPECT_FALSE(fs::exists(data + "/catalog.sqlite3-shm"));
}

TEST_F(UninstallPlanTest, AnUnrecognisableExtraCatalogueFailsTheWholePreview) {
  tmp.write("Extra/notes.sqlite3", "plain text");
  // The first entry is a valid catalogue. A single bad one must give an error and no partial plan.
  auto plan = make_plan(env, true, false, {saved, home + "/Extra/notes.sqlite3"});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error_message(),
            "Katalog nicht mehr verfügbar oder ungültig: " + home + "/Extra/notes.sqlite3");
}

TEST_F(UninstallPlanTest, ALinkedDataFolderIsRetainedAndNotLookedInto) {
  // The contents move away and stay reachable through a link at the old place, so any look behind
  // the link would still find the catalogue.
  fs::rename(data, home + "/elsewhere");
  fs::create_directory_symlink(home + "/elsewhere", data);
  auto plan = make_plan(env, true, false, {});
  ASSERT_TRUE(plan.ok()) << plan.error_message();
  EXPECT_NE(std::find(plan->retained.begin(), plan->retained.end(), data), plan->retained.end());
  // The copy is known just from the catalogue behind the link. Finding it among the targets would
  // mean the link had been followed.
  EXPECT_EQ(std::find(plan->targets.begin(), plan->targets.end(), saved), plan->targets.end());
  EXPECT_EQ(std::find(plan->targets.begin(), plan->targets.end(), data), plan->targets.end());
}

TEST_F(UninstallPlanTest, OnlyAnInstalledProgramListedInItsManifestCanBeRemoved) {
  // A copy with another executable, so env stays usable for the second case.
  Environment build_tree = env;
  build_tree.executable = tmp.write("build/lumora", "");
  auto plan = make_plan(build_tree, false, false, {});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error_message(), "Nur eine installierte Lumora kann sich deinstallieren. Diese läuft aus „" +
                                      home +
                                      "/build“ ohne Installationsliste, also aus ihrem Build-Ordner; "
                                      "installiert wird sie mit „make install“.");

  // Now the manifest exists but does not name the running program, which is a different refusal
  // from having no manifest.
  tmp.write("prefix/share/lumora/install-manifest.txt", desktop_file + "\n");
  plan = make_plan(env, false, false, {});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error_message(), "Das laufende Programm „" + exe +
                                      "“ steht nicht in der Installationsliste „" + manifest +
                                      "“; keine Deinstallation gestartet.");

  Environment unknown = env;
  // Without a home folder the whole preview fails instead of leaving out the entries that depend
  // on it.
  unknown.home.clear();
  EXPECT_EQ(make_plan(unknown, false, false, {}).error_message(), "unknown path");
}

TEST_F(UninstallPlanTest, WithoutAnAffinityFolderNeitherListNamesIt) {
  fs::remove_all(home + "/Desktop");
  // Asking for the removal of a folder that does not exist must not list it either, so both
  // settings are tried.
  for (bool affinity : {false, true}) {
    auto plan = make_plan(env, false, affinity, {});
    ASSERT_TRUE(plan.ok());
    for (const auto* list : {&plan->targets, &plan->retained}) {
      for (const auto& p : *list) EXPECT_EQ(p.find("Lumora-Affinity"), std::string::npos) << p;
    }
  }
}

TEST_F(UninstallPlanTest, AKeyringTokenIsListedForDeletionInBothModesAndNamedInTheNotes) {
  auto without = make_plan(env, false, false, {});
  ASSERT_TRUE(without.ok()) << without.error_message();
  EXPECT_TRUE(without->registry_keys.empty());
  // The baseline: the token below adds exactly one note, which makes six.
  EXPECT_EQ(without->notes.size(), 5u);

  // A pair of item name and label. The name goes into registry_keys, the label into the note for
  // the user.
  env.keyring = {{"trackloom-sync-token", "Lumora: TrackLoom-Geräte-Token"}};
  // The token goes whether or not the catalogues do, so the flag must make no difference.
  for (bool catalogs : {false, true}) {
    auto plan = make_plan(env, catalogs, false, {});
    ASSERT_TRUE(plan.ok()) << plan.error_message();
    EXPECT_EQ(plan->registry_keys, std::vector<std::string>{"trackloom-sync-token"});
    ASSERT_EQ(plan->notes.size(), 6u);
    EXPECT_EQ(plan->notes.back(),
              "Aus dem Schlüsselbund gelöscht wird „Lumora: TrackLoom-Geräte-Token“; Schlüsselbundeinträge "
              "können nicht in den Papierkorb gelegt werden.");
    // The helper finds the item in the plan file it reads.
    EXPECT_EQ(parse_plan_file(plan_file_text(*plan).value()).value().registry_keys, plan->registry_keys);
  }
}

TEST(UninstallPlanFile, CompactSevenKeysAndBothReadableForms) {
  Plan plan{"7c1e5d2a-0b1f-4c3d-9e8f-0123456789ab", {"/t/ä"}, {"/r"}, {"n1", "n2"}, {}, {}, "/bin/lumora"};
  auto text = plan_file_text(plan);
  ASSERT_TRUE(text.ok());
  // The exact text fixes the key order and the compact form, and shows that "ä" is written as it
  // is, not as an escape.
  EXPECT_EQ(*text,
            R"({"token":"7c1e5d2a-0b1f-4c3d-9e8f-0123456789ab","targets":["/t/ä"],"retained":["/r"],)"
            R"("notes":["n1","n2"],"registry_keys":[],"empty_directories":[],"executable":"/bin/lumora"})");
  auto back = parse_plan_file(*text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, plan);

  // The array form has no names, so its values are taken by position in the same order as the keys
  // above.
  auto array = parse_plan_file(R"(["t",["/a"],[],["n"],[],[],"/e"])");
  ASSERT_TRUE(array.ok()) << array.error_message();
  EXPECT_EQ(array->targets, std::vector<std::string>{"/a"});

  // The text has an unknown key and lacks a required one. The error names the missing field, so
  // the unknown one was passed over.
  EXPECT_EQ(parse_plan_file(R"({"token":"t","targets":[],"retained":[],"notes":[],"registry_keys":[],)"
                            R"("executable":"/e","extra":1})")
                .error_message(),
            "missing field `empty_directories`");
  // A repeated key is an error, not a case of the last value winning, and it is reported before
  // the fields that are missing.
  EXPECT_EQ(parse_plan_file(R"({"token":"t","token":"u"})").error_message(), "duplicate field `token`");

  // The byte \xff occurs in no valid UTF-8 text. Writing has to fail, since a replaced character
  // would name another path.
  plan.targets.push_back("/t/\xff");
  EXPECT_EQ(plan_file_text(plan).error_message(), "path contains invalid UTF-8 characters");
}

// Stands in for the system's dialogs: open_files keeps a copy of each request in shown and returns
// whatever the test put into answer. The folder and save dialogs behave as if the user had
// cancelled.
class ScriptedOpenDialog : public platform::DialogProvider {
 public:
  // Empty until a test sets it, which means the same as cancelling.
  std::vector<std::string> answer;
  std::vector<platform::OpenFilesDialog> shown;
  std::optional<std::string> choose_folder(const platform::FolderDialog&) override { return std::nullopt; }
  std::vector<std::string> open_files(const platform::OpenFilesDialog& dialog) override {
    shown.push_back(dialog);
    return answer;
  }
  std::optional<std::string> save_file(const platform::SaveFileDialog&) override { return std::nullopt; }
};

TEST(UninstallSelectCatalogs, CancelGivesNothingAndOneStrangeFileRejectsTheSelection) {
  testing::TempDir tmp;
  std::string a = tmp.file("a.sqlite3"), b = tmp.file("b.db");
  make_catalog(a);
  make_catalog(b);
  std::string text = tmp.write("c.db", "text");
  ScriptedOpenDialog dialog;

  // Cancelling is a success with an empty list, so the caller need not treat it as an error.
  auto cancelled = pick_uninstall_catalogs(dialog);
  ASSERT_TRUE(cancelled.ok());
  EXPECT_TRUE(cancelled->empty());
  ASSERT_EQ(dialog.shown.size(), 1u);
  EXPECT_EQ(dialog.shown[0].title, "Weitere Katalogdatenbanken zur Deinstallation auswählen");
  EXPECT_TRUE(dialog.shown[0].multiple);
  ASSERT_EQ(dialog.shown[0].filters.size(), 1u);
  EXPECT_EQ(dialog.shown[0].filters[0].name, "SQLite-Katalog");
  EXPECT_EQ(dialog.shown[0].filters[0].patterns, (std::vector<std::string>{"*.sqlite3", "*.sqlite", "*.db"}));

  dialog.answer = {b, a};
  // The order of the selection is kept; it is not sorted like the lists of a plan.
  EXPECT_EQ(pick_uninstall_catalogs(dialog).value(), (std::vector<std::string>{b, a}));
  // The file has an ending the filter offers, so its content must decide. It rejects the valid
  // catalogue beside it too, and the message names the file at fault.
  dialog.answer = {a, text};
  EXPECT_EQ(pick_uninstall_catalogs(dialog).error_message(),
            "Kein eindeutig erkennbarer Lumora-Katalog: " + text);
}

}  // namespace
}  // namespace lumora::uninstall
