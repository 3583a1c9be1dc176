// Replacing, adding and comparing catalogues through the real command table, with a scripted open
// dialog and catalogue files built by the test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "browse/catalog_rows.h"
#include "catalog/catalog_files.h"
#include "catalog/catalog_meta.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/foreign_catalog.h"
#include "dispatch_support.h"
#include "platform/dialogs.h"
#include "testing/temp_dir.h"

namespace lumora::shell {
namespace {

namespace fs = std::filesystem;
using lumora::testing::insert_asset;
using lumora::testing::insert_row;

// Stands in for the desktop's file dialogs. `open_files` gives back whatever `answer` holds at
// that moment, and an empty list means that the user cancelled. The other two dialogs always
// report a cancel, so a command that asked for a folder or a save path would get nothing.
class ScriptedOpenDialog : public platform::DialogProvider {
 public:
  std::vector<std::string> answer;
  std::vector<platform::OpenFilesDialog> shown;
  std::optional<std::string> choose_folder(const platform::FolderDialog&) override { return std::nullopt; }
  std::vector<std::string> open_files(const platform::OpenFilesDialog& dialog) override {
    // Recorded before answering, cancelled dialogs included, so the index in `shown` is the number
    // of dialogs opened before this one in the test.
    shown.push_back(dialog);
    return answer;
  }
  std::optional<std::string> save_file(const platform::SaveFileDialog&) override { return std::nullopt; }
};

// The status line the media server answers for a GET of `path` below its base URL.
std::string media_status(const std::string& base, const std::string& path) {
  // base: http://127.0.0.1:{port}/{token}/
  auto port_at = base.find(':', 7) + 1;
  int port = std::stoi(base.substr(port_at));
  // Runs from the first slash after the port to the end, "/abc/" in the same example, so the
  // encoded path can be appended without a separator.
  std::string prefix = base.substr(base.find('/', port_at));
  std::string encoded;
  // The bytes are taken as unsigned because `isalnum` is undefined for negative values and `c >>
  // 4` would give a negative index for the bytes of an umlaut.
  for (unsigned char c : path) {
    static const char* hex = "0123456789ABCDEF";
    if (std::isalnum(c) || c == '.' || c == '-') {
      encoded += static_cast<char>(c);
    } else {
      // Slashes are encoded as well: '/' is 0x2F, so the digits are hex[2] and hex[15], and
      // "/etc/passwd" becomes "%2Fetc%2Fpasswd". The whole file path thus travels as one segment
      // behind the token.
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The text equals no status line that a test expects, so a server that cannot be reached shows
  // up as a failed comparison with a readable value.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "no connection";
  std::string request = "GET " + prefix + encoded + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Collects everything until `recv` returns 0 or an error. The loop therefore relies on the
  // server closing the connection after its answer, since the request does not ask for that.
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  // Without a line end `find` gives npos and the whole answer is returned; an empty answer stays
  // an empty string.
  return answer.substr(0, answer.find("\r\n"));
}

// Reads the raw content so that tests can show that a chosen file was not written. A file that
// cannot be opened reads as an empty string.
std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own temporary folder with data folder and home, an app initialised through
// the command table, and a second connection, `active`, to the catalogue the app uses. Tests that
// look at the catalogue after a successful replacement open `active_path` again instead of reading
// through `active`.
class CatalogMergeTest : public ::testing::Test {
 protected:
  CatalogMergeTest()
      : data_dir((dir.path() / "data").string()),
        app(lumora::testing::paths_in(data_dir)),
        dispatcher(build_command_table()),
        dialogs(std::make_shared<ScriptedOpenDialog>()) {
    home = (dir.path() / "home").string();
    // HOME and XDG_DATA_HOME belong to the whole process, so they are overwritten before
    // `initialize_app` runs; otherwise the commands would work with the real user's folders and
    // trash.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    // The app sees only the provider interface, while the fixture keeps the same object under its
    // scripted type, to set `answer` and read `shown`.
    app.manage<platform::DialogProvider>(dialogs);
    // EXPECT rather than ASSERT, because the ASSERT macros return from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(lumora::testing::call(dispatcher, app, "initialize_app").ok);
    // The state is read only after `initialize_app`, and the path comes from it rather than being
    // put together here, so `active` opens the very file the commands work on.
    active_path = app.try_state<CatalogState>()->db_path;
    active = open_database(active_path).value();
  }

  // Runs a command that asks for a file. An empty `chosen` becomes an empty list, which is a
  // cancelled dialog, and not a list with an empty path in it.
  lumora::testing::Answer run(const std::string& command, const std::string& chosen) {
    dialogs->answer = chosen.empty() ? std::vector<std::string>{} : std::vector<std::string>{chosen};
    return lumora::testing::call(dispatcher, app, command);
  }
  // For commands that should succeed. A failure is reported with the command and its error text
  // but does not stop the test; the value is returned either way.
  Json ok(const std::string& command, const std::string& chosen) {
    auto answer = run(command, chosen);
    EXPECT_TRUE(answer.ok) << command << ": " << answer.error();
    return answer.value;
  }
  // A catalogue file of the test's own, with the full schema.
  db::Connection other(const std::string& name) { return lumora::testing::new_catalog(dir.file(name)); }
  // An absent result becomes "<null>", which keeps it apart from an empty string. Several tests
  // depend on that difference.
  std::string text(db::Connection& db, const std::string& sql) {
    return db::query_text(db, sql).value_or("<null>");
  }
  // No COUNT can give -1, so a query without a result cannot pass for an expected zero.
  std::int64_t number(db::Connection& db, const std::string& sql) {
    return db::query_int(db, sql).value_or(-1);
  }

  // The order of these members matters: `data_dir` is built from `dir`, and `app` from `data_dir`,
  // and C++ initialises members in the order of declaration. On destruction the connection goes
  // first and the folder last.
  lumora::testing::TempDir dir;
  std::string data_dir;
  std::string home;
  framework::HeadlessRuntime app;
  Dispatcher dispatcher;
  std::shared_ptr<ScriptedOpenDialog> dialogs;
  std::string active_path;
  db::Connection active;
};

TEST_F(CatalogMergeTest, CancelsAndTheActiveFileItselfChangeNothing) {
  insert_asset(active, {{"path", "/Fotos/a.jpg"}});
  // `cancelled` is the error after an empty dialog answer, `refused` the one when the active
  // catalogue itself is picked.
  struct Case {
    const char* command;
    const char* cancelled;
    const char* refused;
  };
  for (const Case& c :
       {Case{"replace_catalog", "Ersetzen abgebrochen", "Der gewählte Katalog ist bereits aktiv"},
        Case{"replace_catalog_from_backup", "Öffnen abgebrochen",
             "Die gewählte Sicherheitskopie ist bereits aktiv"},
        Case{"add_catalog", "Hinzufügen abgebrochen",
             "Der aktive Katalog kann nicht zu sich selbst hinzugefügt werden"}}) {
    EXPECT_EQ(run(c.command, "").error(), c.cancelled);
    EXPECT_EQ(run(c.command, active_path).error(), c.refused);
    // The double slash names the same file in another spelling, so comparing the two paths as
    // plain text would not recognise it as the active one.
    EXPECT_EQ(run(c.command, data_dir + "//catalog.sqlite3").error(), c.refused);
  }
  EXPECT_EQ(run("compare_catalog_backup", "").error(), "Vergleich abgebrochen");
  EXPECT_EQ(number(active, "SELECT COUNT(*) FROM assets"), 1);
  EXPECT_EQ(dialogs->shown[0].title, "Katalog ersetzen");
  // Every case opens three dialogs, so 0 to 2 belong to `replace_catalog` and 3 is the first one
  // of `replace_catalog_from_backup`, which starts in the folder of the backups.
  EXPECT_EQ(dialogs->shown[3].title, "Sicherheitskopie öffnen");
  EXPECT_EQ(dialogs->shown[3].start_folder, app.try_state<CatalogState>()->backups_dir);
  EXPECT_EQ(dialogs->shown[3].filters[0].patterns, std::vector<std::string>{"*.sqlite3"});
}

TEST_F(CatalogMergeTest, ReplaceDropsTrashedItemsAndCarriesIdentitiesThumbnailsAndAnalysesOver) {
  // The same path also exists in the incoming file under another uuid and without size or
  // thumbnail. After the replacement the values given here must be the ones found.
  auto kept = insert_asset(active, {{"path", "/Fotos/both.jpg"},
                                    {"asset_uuid", "aktiv-uuid"},
                                    {"width", 800},
                                    {"height", 600},
                                    {"thumb_path", "/cache/aktiv-uuid.jpg"},
                                    {"thumbnail_version", 3}});
  insert_row(active, "asset_analysis", {{"asset_id", kept}, {"visual_hash", "abc"}, {"updated_at", 1}});

  std::string chosen = dir.file("Reise.sqlite3");
  {
    // The inner block closes this connection before the file's bytes are read and before the
    // command opens it, so no later write of ours can blur the comparison.
    auto db = other("Reise.sqlite3");
    std::string thumbs = dir.path() / "thumbs";
    fs::create_directories(thumbs);
    std::ofstream(thumbs + "/da-uuid.jpg") << "jpg";
    // Six items follow. The one in the trash is dropped, which leaves the 5 in the result. Of the
    // three incoming thumbnails da-uuid.jpg exists, weg-uuid.jpg was never written, and anders.jpg
    // is not named after its item's uuid: one available, one missing, one invalid.
    insert_asset(db, {{"path", "/Fotos/both.jpg"}, {"asset_uuid", "fremd-uuid"}});
    insert_asset(
        db,
        {{"path", "/Fotos/only.jpg"}, {"asset_uuid", "da-uuid"}, {"thumb_path", thumbs + "/da-uuid.jpg"}});
    insert_asset(
        db,
        {{"path", "/Fotos/gone.jpg"}, {"asset_uuid", "weg-uuid"}, {"thumb_path", thumbs + "/weg-uuid.jpg"}});
    insert_asset(
        db, {{"path", "/Fotos/odd.jpg"}, {"asset_uuid", "odd-uuid"}, {"thumb_path", thumbs + "/anders.jpg"}});
    insert_asset(db, {{"path", home + "/.local/share/Trash/files/t.jpg"}});
    // Begins with the same letters as the trash folder but is a different one. A plain text prefix
    // without the closing slash would drop this item too.
    insert_asset(db, {{"path", home + "/.local/share/Trashcan/x.jpg"}});
    db.exec("INSERT INTO nodes(name, created_at) VALUES('Urlaub', 1)");
  }
  const std::string before = bytes_of(chosen);

  auto result = ok("replace_catalog", chosen);
  // The outgoing content is kept as a backup first.
  const std::string backup = result["backup_path"].get<std::string>();
  EXPECT_EQ(fs::path(backup).parent_path(), app.try_state<CatalogState>()->backups_dir);
  // The backup's name differs from run to run, so a fixed word takes its place and the rest can be
  // compared as one text, which also fixes the order of the keys.
  result["backup_path"] = "<backup>";
  EXPECT_EQ(result.dump(), R"({"path":")" + chosen +
                               R"(","backup_path":"<backup>","assets":5,"collections":1,"thumbnail_cache":)"
                               R"({"available":1,"reused":1,"missing":1,"invalid":1}})");
  EXPECT_EQ(bytes_of(chosen), before);
  auto now = open_database(active_path).value();
  EXPECT_EQ(number(now, "SELECT COUNT(*) FROM assets WHERE path LIKE '%/Trash/files/%'"), 0);
  EXPECT_EQ(number(now, "SELECT COUNT(*) FROM assets WHERE path LIKE '%/Trashcan/%'"), 1);
  // In SQL `||` with a NULL gives NULL, so if any one of these columns had been lost the result
  // would be "<null>". The uuid is the active one, not "fremd-uuid".
  EXPECT_EQ(
      text(now,
           "SELECT asset_uuid || ' ' || thumb_path || ' ' || thumbnail_version || ' ' || width || 'x' || "
           "height FROM assets WHERE path='/Fotos/both.jpg'"),
      "aktiv-uuid /cache/aktiv-uuid.jpg 3 800x600");
  // Joined through the item's id, so this also shows that the analysis hangs on the right row in
  // the new content, whatever id that row has there.
  EXPECT_EQ(text(now,
                 "SELECT visual_hash FROM asset_analysis JOIN assets ON assets.id=asset_id WHERE "
                 "path='/Fotos/both.jpg'"),
            "abc");
  EXPECT_EQ(text(now, "SELECT asset_uuid FROM assets WHERE path='/Fotos/only.jpg'"), "da-uuid");
  EXPECT_EQ(text(now, "SELECT value FROM catalog_meta WHERE key='saved_path'"), chosen);
  EXPECT_FALSE(fs::exists(data_dir + "/catalog-replace.tmp.sqlite3"));

  // From a backup the catalogue has no file of its own afterwards.
  result = ok("replace_catalog_from_backup", chosen);
  EXPECT_TRUE(result["backup_path"].is_string());
  now = open_database(active_path).value();
  EXPECT_EQ(text(now, "SELECT value FROM catalog_meta WHERE key='saved_path'"), "<null>");
}

TEST_F(CatalogMergeTest, AFailureAfterTheCopyLeavesTheActiveCatalogueAsItWas) {
  insert_asset(active, {{"path", "/Fotos/a.jpg"}});
  std::string chosen = dir.file("Andere.sqlite3");
  {
    auto db = other("Andere.sqlite3");
    insert_asset(db, {{"path", "/Fotos/b.jpg"}});
  }
  // Without both variables the command cannot find the user's folder and fails. The file itself is
  // a good catalogue, so nothing else can be the reason.
  unsetenv("HOME");
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(run("replace_catalog", chosen).error(), "Der Benutzerordner ist nicht verfügbar");
  EXPECT_EQ(text(active, "SELECT group_concat(path) FROM assets"), "/Fotos/a.jpg");
  // Only HOME comes back; XDG_DATA_HOME stays unset and the command works without it. Running it
  // on the same file again also shows that the failed attempt left nothing in its way.
  setenv("HOME", home.c_str(), 1);
  EXPECT_EQ(ok("replace_catalog", chosen)["assets"], 1);
}

TEST_F(CatalogMergeTest, AddRefusesAnIdentityAtAnotherPathAndChangesNothing) {
  for (const char* id : {"u1", "u2", "u3", "u4"}) {
    insert_asset(active, {{"path", std::string("/Alt/") + id + ".jpg"}, {"asset_uuid", id}});
  }
  std::string chosen = dir.file("Konflikt.sqlite3");
  {
    auto db = other("Konflikt.sqlite3");
    // Inserted in mixed order with four conflicts, while the message names u1, u2 and u3: the
    // examples are sorted and stop at three.
    for (const char* id : {"u4", "u2", "u3", "u1"}) {
      insert_asset(db, {{"path", std::string("/Neu/") + id + ".jpg"}, {"asset_uuid", id}});
    }
    // This item conflicts with nothing and still must not arrive. The count stays at 4, because
    // one conflict refuses the whole file.
    insert_asset(db, {{"path", "/Neu/frei.jpg"}});
  }
  const std::string before = bytes_of(chosen);
  EXPECT_EQ(run("add_catalog", chosen).error(),
            "Katalog hinzufügen abgebrochen: gleiche Asset-ID mit anderem Dateipfad (z. B. /Neu/u1.jpg · "
            "/Neu/u2.jpg · /Neu/u3.jpg). Der aktive Katalog wurde nicht verändert.");
  EXPECT_EQ(number(active, "SELECT COUNT(*) FROM assets"), 4);
  EXPECT_EQ(bytes_of(chosen), before);
  EXPECT_FALSE(fs::exists(data_dir + "/catalog-add.tmp.sqlite3"));
}

TEST_F(CatalogMergeTest, AddFillsBlanksAndBringsTreePlacesAndThumbnails) {
  // One column of one item that both catalogues have: `active` and `incoming` are the values
  // before the merge, `expected` is the text in the active catalogue afterwards.
  struct Blank {
    const char* column;
    Json active;
    Json incoming;
    const char* expected;
  };
  // A value that is set wins over the incoming one. Rating 0, empty keywords and a NULL count as
  // blank and are filled, but an empty `location_name` counts as set: "" stays "", while NULL
  // becomes "Rom".
  const std::vector<Blank> blanks = {
      {"rating", 0, 4, "4"},
      {"rating", 2, 4, "2"},
      {"keywords", "", "See", "See"},
      {"keywords", "Berg", "See", "Berg"},
      {"location_name", "", "Rom", ""},
      {"location_name", nullptr, "Rom", "Rom"},
      {"location_address", nullptr, "A › B", "A › B"},
      {"captured_at", 5, 9, "5"},
  };
  std::string chosen = dir.file("Mehr.sqlite3");
  std::string thumbs = (dir.path() / "thumbs").string();
  fs::create_directories(thumbs);
  {
    auto db = other("Mehr.sqlite3");
    for (std::size_t i = 0; i < blanks.size(); ++i) {
      // The index makes a path of its own for each case, so two cases for the same column cannot
      // touch each other's item.
      std::string path = "/Fotos/" + std::to_string(i) + ".jpg";
      insert_asset(active, {{"path", path}, {blanks[i].column, blanks[i].active}});
      insert_asset(db, {{"path", path}, {blanks[i].column, blanks[i].incoming}});
    }
    std::ofstream(thumbs + "/neu-uuid.jpg") << "jpg";
    auto fresh = insert_asset(db, {{"path", "/Fotos/neu.jpg"},
                                   {"asset_uuid", "neu-uuid"},
                                   {"thumb_path", thumbs + "/neu-uuid.jpg"},
                                   {"thumbnail_version", 2}});
    // The name begins with a dot, so the item is not taken over, and its two collection
    // memberships below must not arrive either.
    auto hidden_file = insert_asset(db, {{"path", "/Fotos/.versteckt.jpg"}});
    // The duration "1:05" is 1 * 60 + 5 seconds and is expected back as 65 in the item's
    // `duration_sort`.
    insert_row(db, "audio_metadata",
               {{"asset_id", fresh}, {"title", "Lied"}, {"duration", "1:05"}, {"indexed_at", 1}});
    // A deep tree read in a bad order: "Tief" comes before its parent "Mitte", whose own parent has a
    // higher id than "Tief"'s parent.
    db.exec(
        "INSERT INTO nodes(id, parent_id, name, position, created_at) VALUES "
        "(1, NULL, 'Urlaub', 0, 1), (9, 1, 'Strand', 0, 1), (2, 9, 'Mitte', 0, 1), (4, 2, 'Tief', 0, 1)");
    for (int node : {1, 4}) {
      insert_row(db, "node_assets", {{"node_id", node}, {"asset_id", fresh}, {"added_at", 1}});
      insert_row(db, "node_assets", {{"node_id", node}, {"asset_id", hidden_file}, {"added_at", 1}});
    }
    // The fourth value is the `use_count`. "Berlin" is new and arrives with 3, "versteckt" differs
    // in its third value and stays behind, and "rom" meets the "Rom" of the active catalogue,
    // whose spelling and count of 9 remain.
    db.exec(
        "INSERT INTO manual_locations VALUES('Berlin', 1, 0, 3, 1), ('versteckt', 0, 1, 1, 1), "
        "('rom', 0, 0, 1, 1)");
  }
  // A top collection of the same name that is already here. The incoming one is not merged into it
  // but becomes "Urlaub (1)".
  active.exec("INSERT INTO nodes(name, created_at) VALUES('Urlaub', 1)");
  active.exec("INSERT INTO manual_locations VALUES('Rom', 0, 0, 9, 1)");

  auto result = ok("add_catalog", chosen);
  // Only neu.jpg counts. The eight items known by path were filled in but are not new, and the
  // hidden one was left out.
  EXPECT_EQ(result["assets"], 1);
  EXPECT_EQ(result["collections"], 4);
  EXPECT_EQ(result["thumbnail_cache"].dump(), R"({"available":1,"reused":1,"missing":0,"invalid":0})");
  for (std::size_t i = 0; i < blanks.size(); ++i) {
    EXPECT_EQ(text(active, std::string("SELECT COALESCE(") + blanks[i].column +
                               ", '<null>') FROM assets WHERE path='/Fotos/" + std::to_string(i) + ".jpg'"),
              blanks[i].expected)
        << blanks[i].column << " " << i;
  }
  // Ordered by id, this shows the order of creation: every parent was made before its child.
  EXPECT_EQ(text(active, "SELECT group_concat(name, '/') FROM (SELECT name FROM nodes ORDER BY id)"),
            "Urlaub/Urlaub (1)/Strand/Mitte/Tief");
  EXPECT_EQ(text(active, "SELECT p.name FROM nodes c JOIN nodes p ON p.id=c.parent_id WHERE c.name='Tief'"),
            "Mitte");
  // Two collections with two items each gave four memberships; the two of the hidden item are
  // gone.
  EXPECT_EQ(number(active, "SELECT COUNT(*) FROM node_assets"), 2);
  EXPECT_EQ(number(active, "SELECT COUNT(*) FROM assets WHERE filename LIKE '.%'"), 0);
  EXPECT_EQ(
      text(active,
           "SELECT group_concat(name || use_count, ' ') FROM (SELECT * FROM manual_locations ORDER BY name)"),
      "Berlin3 Rom9");
  EXPECT_EQ(text(active,
                 "SELECT thumb_path || ' ' || thumbnail_version || ' ' || duration_sort FROM assets WHERE "
                 "path='/Fotos/neu.jpg'"),
            thumbs + "/neu-uuid.jpg 2 65");

  // The same file again: nothing new, and the tree is recognised by its names.
  result = ok("add_catalog", chosen);
  // The collections stay at one own and four added. Had "Urlaub (1)" not been recognised as the
  // incoming "Urlaub", a second copy of the tree would have been made.
  EXPECT_EQ(result["assets"], 0);
  EXPECT_EQ(result["collections"], 0);
  EXPECT_EQ(number(active, "SELECT COUNT(*) FROM nodes"), 5);
}

TEST_F(CatalogMergeTest, CollectionsComeAlongWhenEveryItemIsKnown) {
  auto a = insert_asset(active, {{"path", "/Fotos/a.jpg"}});
  std::string chosen = dir.file("Sammlung.sqlite3");
  {
    auto db = other("Sammlung.sqlite3");
    auto theirs = insert_asset(db, {{"path", "/Fotos/a.jpg"}});
    // The collection has id 7 in its own file. The query at the end looks for the active item's
    // id, so the membership must have been translated to ids of the active catalogue and not
    // copied as it stood.
    db.exec("INSERT INTO nodes(id, name, created_at) VALUES(7, 'Favoriten', 1)");
    insert_row(db, "node_assets", {{"node_id", 7}, {"asset_id", theirs}, {"added_at", 1}});
  }
  auto result = ok("add_catalog", chosen);
  // No new item does not mean that there is nothing to do: the collection still has to be brought
  // along.
  EXPECT_EQ(result["assets"], 0);
  EXPECT_EQ(result["collections"], 1);
  EXPECT_EQ(number(active,
                   "SELECT asset_id FROM node_assets JOIN nodes ON nodes.id=node_id WHERE name='Favoriten'"),
            a);
}

TEST_F(CatalogMergeTest, AnUnorderableTreeRollsTheWholeMergeBack) {
  std::string chosen = dir.file("Kaputt.sqlite3");
  {
    auto db = other("Kaputt.sqlite3");
    insert_asset(db, {{"path", "/Fotos/neu.jpg"}});
    db.exec("PRAGMA foreign_keys=OFF");
    db.exec("INSERT INTO nodes(id, parent_id, name, created_at) VALUES(3, 99, 'Waise', 1)");
  }
  EXPECT_EQ(run("add_catalog", chosen).error(), "Sammlungshierarchie im hinzugefügten Katalog ist ungültig");
  // The new item was valid by itself. That it is missing shows that items and collections are
  // merged together or not at all.
  EXPECT_EQ(number(active, "SELECT COUNT(*) FROM assets"), 0);
  EXPECT_FALSE(fs::exists(data_dir + "/catalog-add.tmp.sqlite3"));
}

TEST_F(CatalogMergeTest, CompareListsAtMostAThousandWithFullCounts) {
  std::string chosen = dir.file("Sicherheitskopie.sqlite3");
  {
    auto db = other("Sicherheitskopie.sqlite3");
    // One transaction for all 1500 rows; otherwise every insert would be a commit of its own and
    // the test would be slow.
    db::Transaction tx(active);
    for (int i = 0; i < 1500; ++i) {
      char name[32];
      // Padding with zeros makes the order of the texts the order of the numbers, so entry 999 of
      // the sorted list is 0999. Without it "10" would come before "2".
      std::snprintf(name, sizeof name, "/Neu/%04d.jpg", i);
      insert_asset(active, {{"path", name}});
    }
    tx.commit();
    // NULL and empty keywords count as equal, and a difference in `location_name` or `captured_at`
    // is none for the comparison. This item must therefore not be among the two changed ones.
    insert_asset(active, {{"path", "/Beide/gleich.jpg"}, {"keywords", nullptr}});
    insert_asset(
        db, {{"path", "/Beide/gleich.jpg"}, {"keywords", ""}, {"location_name", "Rom"}, {"captured_at", 9}});
    insert_asset(active, {{"path", "/Beide/rating.jpg"}, {"rating", 3}});
    insert_asset(db, {{"path", "/Beide/rating.jpg"}, {"rating", 4}});
    // Differs in the order of the keywords and in the date that only the active item has. The
    // comparison hands out both values as they are stored.
    insert_asset(
        active, {{"path", "/Beide/worte.jpg"}, {"keywords", "a, b"}, {"manual_captured_date", "2021-03-04"}});
    insert_asset(db, {{"path", "/Beide/worte.jpg"}, {"keywords", "b, a"}});
    insert_asset(db, {{"path", "/Alt/verschoben.jpg"}, {"manual_captured_date", "2020-01-01"}});
  }
  auto result = ok("compare_catalog_backup", chosen);
  EXPECT_EQ(result["backup_name"], "Sicherheitskopie.sqlite3");
  EXPECT_EQ(result["current_only_count"], 1500);
  // The list ends at 1000 entries while the count beside it still says 1500.
  EXPECT_EQ(result["current_only"].size(), 1000u);
  EXPECT_EQ(result["current_only"][999]["path"], "/Neu/0999.jpg");
  EXPECT_EQ(result["backup_only_count"], 1);
  EXPECT_EQ(
      result["backup_only"][0].dump(),
      R"({"path":"/Alt/verschoben.jpg","current_keywords":"","backup_keywords":"","current_location":"",)"
      R"("backup_location":"","current_rating":0,"backup_rating":0,"current_date":"","backup_date":"2020-01-01"})");
  EXPECT_EQ(result["changed_count"], 2);
  // ASSERT, because the lines below index into the list and must not run when it is shorter.
  ASSERT_EQ(result["changed"].size(), 2u);
  EXPECT_EQ(result["changed"][0]["path"], "/Beide/rating.jpg");
  EXPECT_EQ(result["changed"][0]["current_rating"], 3);
  EXPECT_EQ(result["changed"][0]["backup_rating"], 4);
  EXPECT_EQ(result["changed"][1]["backup_keywords"], "b, a");
  EXPECT_EQ(result["changed"][1]["current_date"], "2021-03-04");
  // The item has no date set by hand, and the answer gives that as an empty text, not as null.
  EXPECT_EQ(result["changed"][0]["current_date"], "");
}

TEST_F(CatalogMergeTest, CompareNeverWritesTheChosenFile) {
  // A backup with a hot journal: a writer died in the middle of a transaction.
  std::string chosen = dir.file("Heiss.sqlite3");
  {
    auto db = other("Heiss.sqlite3");
    insert_asset(db, {{"path", "/Fotos/a.jpg"}});
    db.exec("PRAGMA journal_mode=DELETE");
  }
  std::string journal = chosen + "-journal";
  {
    auto db = open_database(chosen).value();
    // With a cache of one page SQLite must write changed pages to the main file before the commit,
    // and before that the old pages to the journal. After 200 inserts the half-written file and
    // its journal are therefore both on disk.
    db.exec("PRAGMA journal_mode=DELETE; PRAGMA cache_size=1; BEGIN IMMEDIATE");
    for (int i = 0; i < 200; ++i) insert_asset(db, {{"path", "/Fotos/x" + std::to_string(i) + ".jpg"}});
    ASSERT_TRUE(fs::exists(journal));
    // Copied while the transaction is still open, since the ROLLBACK restores the main file and
    // removes the journal.
    fs::copy_file(chosen, chosen + ".bytes");
    fs::copy_file(journal, journal + ".bytes");
    db.exec("ROLLBACK");
  }
  // Put back only after the connection is closed. The file now has a journal and no living writer,
  // so an ordinary open would roll it back and change the file's bytes. The result of the
  // comparison does not matter here, only that both files stay as they are.
  fs::rename(chosen + ".bytes", chosen);
  fs::rename(journal + ".bytes", journal);
  const std::string main_bytes = bytes_of(chosen), journal_bytes = bytes_of(journal);
  (void)run("compare_catalog_backup", chosen);
  EXPECT_EQ(bytes_of(chosen), main_bytes);
  EXPECT_EQ(bytes_of(journal), journal_bytes);

  auto garbage = run("compare_catalog_backup", dir.write("text.sqlite3", "kein Katalog, nur Text"));
  EXPECT_FALSE(garbage.ok);
  EXPECT_EQ(number(active, "SELECT COUNT(*) FROM pragma_database_list WHERE name='compare_catalog'"), 0);
}

// Lists each object with its full CREATE text in a fixed order, so two catalogues compare equal
// only if every definition is the same to the letter. Indexes that SQLite makes by itself have no
// text; without the COALESCE `group_concat` would skip them.
std::string schema_of(db::Connection& db) {
  return db::query_text(db,
                        "SELECT group_concat(type || ' ' || name || ' ' || COALESCE(sql, ''), char(10)) FROM "
                        "(SELECT * FROM sqlite_master ORDER BY type, name)")
      .value_or("");
}

// Files made hostile by hand, as someone who had the file could: source folders that open the whole
// disk, triggers that run on our writes or never end, views in place of tables, files that are no
// catalogue.
class HostileCatalogueTest : public CatalogMergeTest {
 protected:
  // `photos` lies in the fixture's home, and a.jpg really exists there, because the media server
  // is asked for it and a replacement checks whether the files of trashed items are there.
  HostileCatalogueTest() {
    photos = home + "/Bilder";
    fs::create_directories(photos);
    dir.write("home/Bilder/a.jpg", "jpg");
  }
  // A real catalogue with one good source folder and item, then `sql` run on it.
  std::string hostile(const std::string& name, const std::string& sql) {
    // `sql` runs last, so it can build on the good folder and item or remove them. The connection
    // closes on return, and the caller gets a finished file.
    std::string path = dir.file(name);
    auto db = other(name);
    db.exec("INSERT INTO roots(path, display_name) VALUES('" + photos + "', 'Bilder')");
    // `last_insert_rowid` is read before this insert runs, so it still holds the id of the source
    // folder added just above.
    insert_asset(db, {{"path", photos + "/a.jpg"}, {"root_id", db.last_insert_rowid()}});
    db.exec(sql);
    return path;
  }
  // Runs `command` on the file `chosen` holding a.jpg (rating 0) and b.jpg (`b_rating`) below the
  // photos: the active catalogue then has our schema `schema`, both items and b in the search.
  db::Connection take_in(const std::string& command, const std::string& chosen, const std::string& schema,
                         int b_rating) {
    ok(command, chosen);
    auto now = open_database(active_path).value();
    // Compared with the schema of a catalogue the app made itself, so a leftover constraint, index
    // or table of the file would show here.
    EXPECT_EQ(schema_of(now), schema);
    EXPECT_EQ(text(now,
                   "SELECT group_concat(path || ':' || rating, '|') FROM (SELECT * FROM assets ORDER BY "
                   "path)"),
              photos + "/a.jpg:0|" + photos + "/b.jpg:" + std::to_string(b_rating));
    EXPECT_EQ(number(now, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH 'b'"), 1);
    // "B.J" is exactly one group of three letters, and it finds "b.jpg" because the match ignores
    // case. The inner quotes are needed, since a dot is not allowed in a bare search word.
    EXPECT_EQ(
        number(
            now,
            "SELECT COUNT(*) FROM asset_file_name_trigrams WHERE asset_file_name_trigrams MATCH '\"B.J\"'"),
        1);
    // For an FTS5 table this insert is a command, not a row: it compares the index with its
    // content and fails when the two do not fit.
    now.exec("INSERT INTO asset_file_name_trigrams(asset_file_name_trigrams) VALUES('integrity-check')");
    // Both items lie directly in the one folder, so any other folder or number means that the
    // counts were not built from the items.
    EXPECT_EQ(text(now, "SELECT group_concat(folder || '=' || assets) FROM folder_asset_counts"),
              photos + "=2");
    return now;
  }
  std::string photos;
};

TEST_F(HostileCatalogueTest, IncomingSourceFoldersNeverWidenWhatThePageMayRead) {
  // The link lies inside the user's home and looks harmless by its path; only following it leads
  // to /etc.
  fs::create_symlink("/etc", home + "/etc-link");
  // "/", a system folder, a link to one, the folder holding the app's data, and a climbing path.
  const std::string sql =
      "INSERT INTO roots(path, display_name) VALUES('/', 'alles');"
      "INSERT INTO assets(path, filename, extension, root_id, file_size, modified_at, imported_at) "
      "VALUES('/etc/passwd', 'passwd', '', last_insert_rowid(), 1, 1, 1);"
      "INSERT INTO roots(path, display_name) VALUES('/etc', 'etc');"
      "INSERT INTO roots(path, display_name) VALUES('/run/user', 'run');"
      "INSERT INTO roots(path, display_name) VALUES('" +
      dir.path().string() + "', 'daten');" + "INSERT INTO roots(path, display_name) VALUES('" + home +
      "/etc-link', 'link');" + "INSERT INTO roots(path, display_name) VALUES('" + home +
      "/../../etc', 'hoch');"
      "UPDATE catalog_meta SET value='../../../../../../..' WHERE key='cache_id';";
  // The address is asked for once, before the first command, and used after both, so the same
  // running server must follow each change of the catalogue.
  auto base = ok("media_server_base", "").get<std::string>();
  for (const char* command : {"add_catalog", "replace_catalog"}) {
    SCOPED_TRACE(command);
    auto answer = ok(command, hostile(std::string(command) + ".sqlite3", sql));
    // The folders come sorted by path and not in the order of insertion: the climbing one was
    // added last but stands before the link, because '.' sorts before 'e'. The one file is
    // /etc/passwd, which hung on "/".
    EXPECT_EQ(
        answer["refused_roots_notice"],
        "Nicht als Quellordner übernommen (Systemordner oder Daten von Lumora): „/“, „/etc“, „/run/user“, „" +
            dir.path().string() + "“, „" + home + "/../../etc“, „" + home +
            "/etc-link“. 1 Datei darin wurde ohne Quellordner übernommen.");
    auto now = open_database(active_path).value();
    EXPECT_EQ(text(now, "SELECT group_concat(path, '|') FROM roots"), photos);
    // The item stays, with no source folder that would open its folder to the page.
    EXPECT_EQ(text(now, "SELECT COALESCE(root_id, 'keiner') FROM assets WHERE path='/etc/passwd'"), "keiner");
    EXPECT_EQ(number(now, "SELECT COUNT(*) FROM assets"), 2);
    // The value names a place several folders further up, so it must not be taken over from the
    // file.
    EXPECT_NE(text(now, "SELECT value FROM catalog_meta WHERE key='cache_id'"), "../../../../../../..");
    // The scope is read again after a refusal, so this is what the new catalogue allows.
    EXPECT_EQ(media_status(base, "/etc/passwd"), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(media_status(base, "/etc/shadow"), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(media_status(base, data_dir + "/catalog.sqlite3"), "HTTP/1.1 403 Forbidden");
    // The scope reads the catalogue again after a refusal, at most every so often.
    std::string good;
    // The first try comes at once and up to 39 more follow at 100 ms, so about four seconds in
    // all. The 200 matters as much as the 403s above: a server that refused everything would pass
    // those too.
    for (int i = 0; i < 40 && good != "HTTP/1.1 200 OK"; ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      good = media_status(base, photos + "/a.jpg");
    }
    EXPECT_EQ(good, "HTTP/1.1 200 OK");
  }
}

TEST_F(HostileCatalogueTest, ItemsOutsideTheSourceFoldersStayUnlessTheirPathClimbs) {
  // An existing file in the home but outside the source folder, which has to stay like the ones
  // that do not exist.
  dir.write("home/Dokumente/brief.jpg", "jpg");
  const std::string climbing = photos + "/../../../../../../../../etc/passwd";
  const std::string sql =
      "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) VALUES"
      "('/etc/passwd', 'passwd', '', 1, 1, 1), ('/Fotos/gibt-es-nicht.jpg', 'g.jpg', 'jpg', 1, 1, 1), ('" +
      home +
      "/Dokumente/brief.jpg', 'brief.jpg', 'jpg', 1, 1, 1), ('Fotos/relativ.jpg', 'relativ.jpg', 'jpg', 1, "
      "1, "
      "1);"
      "INSERT INTO assets(path, filename, extension, root_id, file_size, modified_at, imported_at) "
      "SELECT '" +
      climbing +
      "', 'passwd', '', id, 1, 1, 1 FROM roots;"
      "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, "
      "trash_original_path) VALUES ('" +
      home + "/.local/share/Trash/files/c.jpg', 'c.jpg', 'jpg', 1, 1, 1, '/srv/fotos/c.jpg'), ('" + home +
      "/.local/share/Trash/files/d.jpg', 'd.jpg', 'jpg', 1, 1, 1, '/srv/../etc/d.jpg');"
      "INSERT INTO assets(path, filename, extension, root_id, file_size, modified_at, imported_at, "
      "trash_original_path) SELECT '" +
      photos + "/b.jpg', 'b.jpg', 'jpg', id, 1, 1, 1, '/srv/fotos/b.jpg' FROM roots;";
  auto base = ok("media_server_base", "").get<std::string>();
  // The replacement drops what lies in the user's trash, and trashed items whose file is not there;
  // adding keeps them.
  const std::map<std::string, std::string> kept = {
      {"add_catalog", "/Fotos/gibt-es-nicht.jpg|/etc/passwd|" + home + "/.local/share/Trash/files/c.jpg|" +
                          home + "/Bilder/a.jpg|" + home + "/Bilder/b.jpg|" + home + "/Dokumente/brief.jpg"},
      {"replace_catalog",
       "/Fotos/gibt-es-nicht.jpg|/etc/passwd|" + home + "/Bilder/a.jpg|" + home + "/Dokumente/brief.jpg"}};
  for (const auto& [command, paths] : kept) {
    SCOPED_TRACE(command);
    auto answer = ok(command, hostile(command + ".sqlite3", sql));
    // Leaving out single items gives no notice, as no source folder was refused.
    EXPECT_FALSE(answer.contains("refused_roots_notice"));
    auto now = open_database(active_path).value();
    EXPECT_EQ(text(now, "SELECT group_concat(path, '|') FROM (SELECT path FROM assets ORDER BY path)"),
              paths);
    // The item is in the catalogue, yet its file is not handed out, because it belongs to no
    // source folder.
    EXPECT_EQ(media_status(base, "/etc/passwd"), "HTTP/1.1 403 Forbidden");
  }
}

// A catalogue made on another computer names source folders this one may not have: every item comes
// with its rating, keywords, place and collection.
TEST_F(CatalogMergeTest, ACatalogueFromAnotherComputerComesWithEveryItem) {
  // Builds a fresh file for each command and closes it before the command opens it.
  auto chosen = [&](const std::string& name) {
    auto db = other(name);
    db.exec(
        "INSERT INTO roots(id, path, display_name) VALUES(1, '/home/anna/Bilder', 'Bilder'), (2, "
        "'/srv/fotos', "
        "'Fotos');"
        "INSERT INTO nodes(id, name, created_at) VALUES(1, 'Urlaub', 1);"
        "INSERT INTO manual_locations(name, last_used_at) VALUES('Bei Anna', 1);");
    insert_asset(db,
                 {{"path", "/home/anna/Bilder/a.jpg"}, {"root_id", 1}, {"rating", 4}, {"keywords", "See"}});
    insert_asset(
        db, {{"path", "/srv/fotos/2020/b.jpg"}, {"root_id", 2}, {"rating", 2}, {"location_name", "Rom"}});
    db.exec("INSERT INTO node_assets(node_id, asset_id, added_at) SELECT 1, id, 1 FROM assets");
    return dir.file(name);
  };
  for (const char* command : {"add_catalog", "replace_catalog"}) {
    SCOPED_TRACE(command);
    auto answer = ok(command, chosen(std::string(command) + ".sqlite3"));
    EXPECT_EQ(answer["assets"], 2);
    EXPECT_FALSE(answer.contains("refused_roots_notice"));
    auto now = open_database(active_path).value();
    // Neither folder needs to exist on this computer: they are kept so that the items stay
    // attached to them.
    EXPECT_EQ(text(now, "SELECT group_concat(path, '|') FROM (SELECT path FROM roots ORDER BY path)"),
              "/home/anna/Bilder|/srv/fotos");
    // The inner join drops items without a source folder, so a lost link would shorten the text.
    // The two items carry different fields, which shows that a value did not end up at the wrong
    // one.
    EXPECT_EQ(
        text(now,
             "SELECT group_concat(a.path || ':' || r.path || ':' || a.rating || ':' || COALESCE(a.keywords, "
             "'') "
             "|| ':' || COALESCE(a.location_name, ''), '|') FROM (SELECT * FROM assets ORDER BY path) a "
             "JOIN roots r ON r.id=a.root_id"),
        "/home/anna/Bilder/a.jpg:/home/anna/Bilder:4:See:|/srv/fotos/2020/b.jpg:/srv/fotos:2::Rom");
    // LIKE also accepts a name with a number behind it, such as "Urlaub (1)"; what counts is that
    // both memberships are there.
    EXPECT_EQ(
        number(
            now,
            "SELECT COUNT(*) FROM node_assets m JOIN nodes n ON n.id=m.node_id WHERE n.name LIKE 'Urlaub%'"),
        2);
    EXPECT_EQ(number(now, "SELECT COUNT(*) FROM manual_locations WHERE name='Bei Anna'"), 1);
  }
}

TEST_F(HostileCatalogueTest, ASourceFolderTheUserHasHereMayComeBackFromABackup) {
  const std::string elsewhere = (dir.path() / "Platte").string();
  fs::create_directories(elsewhere);
  // The same folder is in the active catalogue and in the backup, while /usr/share is named by the
  // backup alone. Only the first comes through.
  active.exec("INSERT INTO roots(path, display_name) VALUES('" + elsewhere + "', 'Platte')");
  auto chosen = hostile("Sicherung.sqlite3", "INSERT INTO roots(path, display_name) VALUES('" + elsewhere +
                                                 "', 'Platte'); INSERT INTO roots(path, display_name) "
                                                 "VALUES('/usr/share', 'fremd')");
  ok("replace_catalog_from_backup", chosen);
  auto now = open_database(active_path).value();
  EXPECT_EQ(text(now, "SELECT group_concat(path, '|') FROM (SELECT path FROM roots ORDER BY path)"),
            elsewhere + "|" + photos);
}

TEST_F(HostileCatalogueTest, ForeignTriggersViewsAndTablesAreDroppedBeforeAnythingRuns) {
  // Each would hang the command thread or wipe the catalogue if it ran once.
  const std::string sql =
      "CREATE TRIGGER endless BEFORE DELETE ON assets BEGIN SELECT COUNT(*) FROM (WITH RECURSIVE c(x) AS "
      "(SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c); END;"
      "CREATE TRIGGER wipe AFTER INSERT ON roots BEGIN DELETE FROM assets; END;"
      "CREATE TRIGGER wipe_on_update AFTER UPDATE ON assets BEGIN DELETE FROM nodes; END;"
      "CREATE TABLE fremd(x); CREATE INDEX idx_fremd ON assets(lower(path));"
      "CREATE VIEW schau AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x FROM c;"
      "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) VALUES('" +
      photos + "/.versteckt.jpg', '.versteckt.jpg', 'jpg', 1, 1, 1);";
  // Names and types only: here it matters which objects exist, not how they are written.
  auto own = [](db::Connection& db) {
    return db::query_text(db,
                          "SELECT group_concat(type || ':' || name, ' ') FROM (SELECT type, name FROM "
                          "sqlite_master ORDER BY type, name)")
        .value_or("");
  };
  const std::string expected = own(active);
  for (const char* command : {"add_catalog", "replace_catalog"}) {
    SCOPED_TRACE(command);
    auto started = std::chrono::steady_clock::now();
    ok(command, hostile(std::string(command) + ".sqlite3", sql));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    auto now = open_database(active_path).value();
    EXPECT_EQ(own(now), expected);
    // These writes are the events the file's triggers wait for. If one had survived, the insert
    // into `roots` would empty the items or the update would empty the collections, and one of the
    // two counts below would not be 1.
    now.exec("INSERT INTO nodes(name, created_at) VALUES('Urlaub', 1)");
    now.exec("INSERT INTO roots(path, display_name) VALUES('" + home + "/Neu', 'Neu')");
    now.exec("UPDATE assets SET rating=2");
    EXPECT_EQ(number(now, "SELECT COUNT(*) FROM assets"), 1);
    EXPECT_EQ(number(now, "SELECT COUNT(*) FROM nodes WHERE name='Urlaub'"), 1);
    // Takes the additions out again, so the next command starts without them and its counts hold
    // as well. The delete is itself a check that nothing endless hangs on these tables.
    now.exec("DELETE FROM roots WHERE path='" + home + "/Neu'");
    now.exec("DELETE FROM nodes");
  }
  EXPECT_TRUE(lumora::testing::call(dispatcher, app, "catalog_stats").ok);
}

TEST_F(HostileCatalogueTest, AnEndlessViewInPlaceOfTheItemsIsRefusedByTheComparison) {
  auto chosen = dir.file("Schleife.sqlite3");
  {
    // Opens a new file without our schema, so the view is all it contains. It offers columns under
    // the names of an item table, and a check of the column names alone would accept it.
    auto db = open_database(chosen).value();
    db.exec(
        "CREATE VIEW assets AS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x AS id, "
        "'/p' || x AS path, '' AS keywords, '' AS location_address, 0 AS rating, '' AS manual_captured_date "
        "FROM c");
  }
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run("compare_catalog_backup", chosen).error(), "Die gewählte Datei ist kein Lumora-Katalog");
  for (const char* command : {"add_catalog", "replace_catalog"})
    EXPECT_EQ(run(command, chosen).error(), "Die gewählte Datei ist kein Lumora-Katalog");
  // Reading even one complete result from the view would never end, so the refusal has to come
  // from looking at what kind of object `assets` is.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(HostileCatalogueTest, ReplaceRefusesAFileThatIsNoCatalogueAndKeepsASafetyCopyOtherwise) {
  insert_asset(active, {{"path", photos + "/a.jpg"}});
  insert_asset(active, {{"path", photos + "/b.jpg"}});
  auto empty = dir.write("leer.sqlite3", "");
  auto foreign = dir.file("fremd.sqlite3");
  open_database(foreign).value().exec("CREATE TABLE foo(x)");
  auto text_file = dir.write("text.sqlite3", std::string(4096, 'x'));
  // Three ways of being no catalogue: no content at all, a real database with other tables, and
  // something that is no database. All three commands must answer alike.
  for (const auto& chosen : {empty, foreign, text_file}) {
    for (const char* command : {"replace_catalog", "replace_catalog_from_backup", "add_catalog"}) {
      SCOPED_TRACE(std::string(command) + " " + chosen);
      EXPECT_EQ(run(command, chosen).error(), "Die gewählte Datei ist kein Lumora-Katalog");
    }
  }
  EXPECT_EQ(number(active, "SELECT COUNT(*) FROM assets"), 2);
  auto backups = app.try_state<CatalogState>()->backups_dir;
  // `is_empty` throws for a folder that does not exist, so `exists` is asked first. A refused file
  // must not leave a backup behind.
  EXPECT_FALSE(fs::exists(backups) && !fs::is_empty(backups));

  // A catalogue without items is still a catalogue and is accepted. The two items that were here
  // before are then found in the backup.
  auto result = ok("replace_catalog", hostile("Neu.sqlite3", "DELETE FROM assets"));
  ASSERT_TRUE(result["backup_path"].is_string());
  auto safety = open_database(result["backup_path"].get<std::string>()).value();
  EXPECT_EQ(number(safety, "SELECT COUNT(*) FROM assets"), 2);
  auto now = open_database(active_path).value();
  EXPECT_EQ(number(now, "SELECT COUNT(*) FROM assets"), 0);
}

// Makes the `assets` of the file at `path` anew: each column of ours as its plain name and type (the
// key as the key), or as `columns` gives it, then `extra`; the rows come along in every column that is
// still a plain one.
void redefine_assets(const std::string& path, const std::map<std::string, std::string>& columns,
                     const std::string& extra = "") {
  auto db = open_database(path).value();
  std::string definition, plain;
  std::vector<std::string> ours;
  {
    // Read in column order, so the new table keeps it. A column not given in `columns` gets only
    // its name and type, for example "id INTEGER PRIMARY KEY"; its default, NOT NULL and UNIQUE
    // are lost on purpose.
    db::Statement s(db, "SELECT name, type, pk FROM pragma_table_info('assets') ORDER BY cid");
    while (s.step()) {
      ours.push_back(s.text(0));
      auto given = columns.find(s.text(0));
      definition +=
          (definition.empty() ? "" : ", ") +
          (given != columns.end() ? given->second
                                  : s.text(0) + " " + s.text(1) + (s.int64(2) ? " PRIMARY KEY" : ""));
    }
  }
  // Dropping a table with foreign keys on first deletes its rows and would act on the rows that
  // refer to them. The drop below must leave those alone.
  db.exec("PRAGMA foreign_keys=OFF; CREATE TABLE assets_new(" + definition + extra + ")");
  {
    // `table_xinfo` also lists computed columns and marks them as hidden, and those cannot be
    // written. The comparison with `ours` further leaves out helper columns such as `p`, which the
    // old table does not have.
    db::Statement s(db, "SELECT name FROM pragma_table_xinfo('assets_new') WHERE hidden=0");
    while (s.step()) {
      if (std::find(ours.begin(), ours.end(), s.text(0)) != ours.end())
        plain += (plain.empty() ? "" : ", ") + s.text(0);
    }
  }
  db.exec("INSERT INTO assets_new(" + plain + ") SELECT " + plain +
          " FROM assets; DROP TABLE assets; ALTER TABLE assets_new RENAME TO assets;");
}

TEST_F(HostileCatalogueTest, OurTablesAsTheFileDefinedThemAreMadeAgainWithTheirRows) {
  const std::string expected = schema_of(active);
  // The file is only read by the commands, so one serves all three rounds.
  auto chosen = hostile("Umdefiniert.sqlite3", "");
  // Odd defaults, CHECKs that refuse our later writes, a
  // key of its own, an index over an expression and the name in capitals (which every reference to it
  // takes on); a source folder table with a CHECK; a data table of the search index as the file likes it.
  redefine_assets(chosen,
                  {{"path", "path TEXT NOT NULL DEFAULT 'fremd' CHECK (path NOT LIKE '%/c/%')"},
                   {"rating", "rating INTEGER DEFAULT 9 CHECK (rating < 5)"},
                   {"keywords", "keywords TEXT DEFAULT 'fremd'"}},
                  ", UNIQUE(filename)");
  // The renaming goes through an interim name because SQLite ignores case in table names, so
  // "assets" and "ASSETS" would collide. The wrong entry in `folder_asset_counts` must be gone
  // afterwards: the helper expects the photos folder with 2 and nothing else.
  open_database(chosen).value().exec(
      "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, rating) "
      "VALUES('" +
      photos +
      "/b.jpg', 'b.jpg', 'jpg', 1, 1, 1, 3);"
      "CREATE INDEX fremd_lower ON assets(lower(filename));"
      "ALTER TABLE assets RENAME TO zwischen; ALTER TABLE zwischen RENAME TO ASSETS;"
      "PRAGMA foreign_keys=OFF;"
      "CREATE TABLE roots_new(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL "
      "DEFAULT 'fremd', last_scan_at INTEGER, CHECK (path NOT LIKE '%/Neu'));"
      "INSERT INTO roots_new SELECT id, path, display_name, last_scan_at FROM roots; DROP TABLE roots;"
      "ALTER TABLE roots_new RENAME TO roots;"
      "DROP TABLE asset_search; CREATE TABLE asset_search_config(k PRIMARY KEY, v, w DEFAULT 1) WITHOUT "
      "ROWID;"
      "DELETE FROM folder_asset_counts; INSERT INTO folder_asset_counts VALUES('/fremd', 7);");
  for (const char* command : {"add_catalog", "replace_catalog", "replace_catalog_from_backup"}) {
    SCOPED_TRACE(command);
    auto now = take_in(command, chosen, expected, 3);
    // What the file's constraints would have refused.
    now.exec("INSERT INTO roots(path, display_name) VALUES('" + home + "/Neu', 'Neu')");
    // Rating 7 breaks the file's CHECK of less than 5, and the insert after it breaks both the
    // CHECK on "/c/" and the unique file name. They succeed only if our own definition is in
    // force.
    now.exec("UPDATE assets SET rating=7");
    now.exec("INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) VALUES('" +
             photos + "/c/b.jpg', 'b.jpg', 'jpg', 1, 1, 1)");
    // Restores the two items and ratings the helper looks for, so that no round leans on the
    // changes of the one before.
    now.exec("DELETE FROM assets WHERE path='" + photos + "/c/b.jpg'; DELETE FROM roots WHERE path='" + home +
             "/Neu'; UPDATE assets SET rating=0 WHERE filename='a.jpg'; UPDATE assets SET rating=3 WHERE "
             "filename='b.jpg'");
  }
}

TEST_F(HostileCatalogueTest, RowsOurDefinitionDoesNotTakeRefuseTheWholeFile) {
  insert_asset(active, {{"path", photos + "/a.jpg"}});
  auto chosen = hostile("Doppelt.sqlite3", "");
  // Without the UNIQUE on the path the file can hold a.jpg twice. Our own table cannot take both
  // rows, and picking one of them would lose data silently, so the whole file is refused.
  redefine_assets(chosen, {{"path", "path TEXT NOT NULL"}});
  open_database(chosen).value().exec(
      "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) VALUES('" + photos +
      "/a.jpg', 'a.jpg', 'jpg', 1, 1, 1)");
  for (const char* command : {"replace_catalog", "add_catalog"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(
        run(command, chosen).error(),
        "Die Einträge der Tabelle „assets“ der gewählten Datei passen nicht zu einem Lumora-Katalog. Der "
        "aktive Katalog wurde nicht verändert.");
  }
  // Still the one item from the start, and no backup was made: the refusal came before anything
  // was saved or swapped.
  EXPECT_EQ(number(active, "SELECT COUNT(*) FROM assets"), 1);
  auto backups = app.try_state<CatalogState>()->backups_dir;
  EXPECT_FALSE(fs::exists(backups) && !fs::is_empty(backups));
}

TEST_F(HostileCatalogueTest, AComputedColumnOfTheItemsComesInAsTheValuesItGave) {
  const std::string expected = schema_of(active);
  // A computed path beside a CHECK: SQLite's own copy of a file opened read-only cannot carry that
  // table at all.
  auto chosen = hostile("Berechnet.sqlite3", "");
  // One entry may bring several columns, here the plain `p` and the computed `path`. The path is
  // not copied but follows from the file name, so a.jpg keeps the path it had.
  redefine_assets(chosen, {{"path", "p TEXT, path TEXT AS ('" + photos + "/' || filename) VIRTUAL"},
                           {"rating", "rating INTEGER DEFAULT 0 CHECK (rating < 5)"}});
  open_database(chosen).value().exec(
      "INSERT INTO assets(filename, extension, file_size, modified_at, imported_at, rating) VALUES('b.jpg', "
      "'jpg', 1, 1, 1, 4)");
  for (const char* command : {"add_catalog", "replace_catalog", "replace_catalog_from_backup"}) {
    SCOPED_TRACE(command);
    auto now = take_in(command, chosen, expected, 4);
    // The path is a stored column again, and the file's CHECK is gone.
    now.exec("UPDATE assets SET path=path || '.alt', rating=7 WHERE filename='b.jpg'");
    now.exec("UPDATE assets SET path='" + photos + "/b.jpg', rating=4 WHERE filename='b.jpg'");
  }
}

TEST_F(HostileCatalogueTest, OneHugeValueFailsAtOnceInGerman) {
  insert_asset(active, {{"path", photos + "/a.jpg"}, {"rating", 2}});
  const std::string too_large =
      "Die gewählte Datei enthält einen Wert, der für einen Lumora-Katalog zu groß ist. Der aktive Katalog "
      "wurde nicht verändert.";
  const std::string formatting =
      "Die gewählte Datei verwendet printf oder format, was ein Lumora-Katalog nie tut. Der aktive Katalog "
      "wurde nicht verändert.";
  struct Case {
    std::string path;  // the items' path column, computed
    std::string sql;   // run on the file afterwards
    std::string answer;
  };
  // Gives the definition for `path` together with its helper column. `check` follows directly
  // behind the computed column, so it becomes that column's constraint.
  auto computed = [&](const std::string& huge, const std::string& check = "") {
    return "p TEXT, path TEXT AS ('" + photos + "/' || " + huge + ") VIRTUAL" + check;
  };
  // Each computed path is one function call, which no progress handler interrupts: without a cap each
  // read would take hundreds of megabytes (or fail only at SQLite's own gigabyte), or, for the widths
  // of two billion, loop for seconds before any cap applies. With a CHECK the file is copied page by
  // page, and the value is first read when our table is made again. A stored value over the cap is
  // refused too.
  const Case cases[] = {
      {computed("replace(hex(zeroblob(8000000)), '0', 'xxxx')"), "", too_large},
      {computed("hex(zeroblob(100000000))"), "", too_large},
      {computed("hex(zeroblob(100000000))", " CHECK (p IS NULL)"), "", too_large},
      {"", "UPDATE assets SET keywords=zeroblob(17000000)", too_large},
      {computed("printf('%.*c', 2000000000, 'x')"), "", formatting},
      {computed("format('%2000000000d', 1)"), "", formatting},
  };
  for (const Case& c : cases) {
    // Only read by the commands: one file serves all three (making one with a width of two billion
    // takes seconds).
    auto chosen = hostile("Gross.sqlite3", c.sql);
    if (!c.path.empty()) redefine_assets(chosen, {{"path", c.path}});
    for (const char* command : {"compare_catalog_backup", "add_catalog", "replace_catalog"}) {
      SCOPED_TRACE(std::string(command) + " " + c.path + c.sql);
      auto started = std::chrono::steady_clock::now();
      // All three commands must give the same message, whether the value is met while comparing or
      // while copying.
      EXPECT_EQ(run(command, chosen).error(), c.answer);
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    // The next case builds its file under the same name and needs the place empty.
    fs::remove(chosen);
  }
  EXPECT_EQ(text(active, "SELECT group_concat(path || ':' || rating, '|') FROM assets"), photos + "/a.jpg:2");
  auto backups = app.try_state<CatalogState>()->backups_dir;
  EXPECT_FALSE(fs::exists(backups) && !fs::is_empty(backups));
}

// Item paths that cost about a millisecond each to read (and to write), from a computed column:
// reading the file takes many seconds, but ends.
std::string slow_catalogue(const std::string& path, const std::string& folder) {
  auto db = open_database(path).value();
  // For p = 1 the blob has 300,001 bytes, so 600,002 hex digits, and the path ends in
  // "/6000021.jpg". The `p % 2` makes the size depend on the row, which keeps SQLite from
  // computing the long text once for all rows; the added `p` makes every path different.
  db.exec(
      "CREATE TABLE assets(id INTEGER PRIMARY KEY, p INTEGER, path TEXT AS ('" + folder +
      "/' || length(hex(zeroblob(300000 + p % 2))) || p || '.jpg') VIRTUAL, filename TEXT, keywords TEXT, "
      "location_address TEXT, rating INTEGER DEFAULT 0, manual_captured_date TEXT);"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<10000) "
      "INSERT INTO assets(p, filename) SELECT x, x || '.jpg' FROM c");
  return path;
}

TEST_F(HostileCatalogueTest, ASlowFileIsReadBesideOtherCommandsAndEndsWhenCalledOff) {
  auto chosen = slow_catalogue(dir.file("Langsam.sqlite3"), photos);
  insert_asset(active, {{"path", photos + "/a.jpg"}, {"rating", 3}});
  const std::string before = text(active, "SELECT group_concat(path || ':' || rating, '|') FROM assets");
  const std::map<std::string, std::string> cancelled = {{"compare_catalog_backup", "Vergleich abgebrochen"},
                                                        {"add_catalog", "Hinzufügen abgebrochen"},
                                                        {"replace_catalog", "Ersetzen abgebrochen"}};
  for (const auto& [command, cancel_text] : cancelled) {
    SCOPED_TRACE(command);
    // Set directly and sent without waiting, as `run` would only return when the command has
    // ended.
    dialogs->answer = {chosen};
    auto pending = lumora::testing::send(dispatcher, app, command);
    // Still no answer after half a second shows that the work is really under way. If the file
    // were read faster, the steps below would prove nothing.
    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    // The command thread is free: another command answers at once, while a second piece of work on
    // a catalogue file is refused until this one has ended.
    auto asked = std::chrono::steady_clock::now();
    EXPECT_TRUE(lumora::testing::call(dispatcher, app, "catalog_stats").ok);
    EXPECT_EQ(lumora::testing::call(dispatcher, app, "add_catalog").error(),
              "Ein anderer Katalogvorgang läuft noch. Bitte warten, bis er beendet ist.");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    // Looked at once more: the other commands answered while this one was running and not because
    // it had finished in between.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    EXPECT_TRUE(lumora::testing::call(dispatcher, app, "cancel_catalog_operation").ok);
    // The work stops soon after the cancel instead of reading the file to its end. ASSERT, since
    // `get` on an unfinished future would block.
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(pending.get().error(), cancel_text);
    auto now = open_database(active_path).value();
    EXPECT_EQ(text(now, "SELECT group_concat(path || ':' || rating, '|') FROM assets"), before);
    // The working copies lie beside the active catalogue and have "tmp" in their names, so a
    // cancelled command must have removed its own.
    for (const auto& entry : fs::directory_iterator(fs::path(active_path).parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos) << entry.path();
    }
  }
  // A cancel with nothing under way is no failure, and calls off nothing that starts later.
  EXPECT_TRUE(lumora::testing::call(dispatcher, app, "cancel_catalog_operation").ok);
  auto good = hostile("Gut.sqlite3", "");
  // Also shows that the cancelled work no longer blocks the next one.
  EXPECT_TRUE(run("compare_catalog_backup", good).ok);
}

// A new catalogue does not wait for the work on a chosen file: that work ends, and the new one is
// made in its place.
TEST_F(HostileCatalogueTest, ANewCatalogueEndsTheWorkOnAChosenFile) {
  auto chosen = slow_catalogue(dir.file("Langsam.sqlite3"), photos);
  for (const char* command : {"add_catalog", "replace_catalog"}) {
    SCOPED_TRACE(command);
    dialogs->answer = {chosen};
    auto pending = lumora::testing::send(dispatcher, app, command);
    ASSERT_EQ(pending.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    auto asked = std::chrono::steady_clock::now();
    auto made = lumora::testing::call(dispatcher, app, "new_catalog", {{"name", "Neu"}});
    EXPECT_TRUE(made.ok) << made.error();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The interrupted command must report a failure. With success the caller would believe that
    // the file's items are in the catalogue.
    EXPECT_FALSE(pending.get().ok);
    auto now = open_database(active_path).value();
    EXPECT_EQ(text(now, "SELECT value FROM catalog_meta WHERE key='name'"), "Neu");
    // Checked after the old work has ended, so it also shows that this work wrote nothing into the
    // new catalogue late.
    EXPECT_EQ(number(now, "SELECT COUNT(*) FROM assets"), 0);
  }
}

TEST_F(HostileCatalogueTest, TheStepsAfterTheCopyEndAtTheTimeLimitOrWhenCalledOff) {
  insert_asset(active, {{"path", photos + "/a.jpg"}, {"rating", 2}});
  const std::string before = text(active, "SELECT group_concat(path || ':' || rating, '|') FROM assets");
  // Enough items that the checks and the merge after the copy run many statement steps.
  auto chosen = hostile("Gross.sqlite3",
                        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c WHERE x<20000) "
                        "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                        "SELECT '" +
                            photos + "/' || x || '.jpg', x || '.jpg', 'jpg', 1, 1, 1 FROM c");
  // The limit holds for the whole process, so the old value is kept and set back at the end. Three
  // seconds must be enough to copy the file, or the step the hook waits for is never reached.
  const auto limit = foreign_catalog_time_limit();
  set_foreign_catalog_time_limit(std::chrono::seconds(3));
  auto* state = app.try_state<CatalogState>().get();
  struct Case {
    const char* command;
    bool cancel;
    const char* answer;
  };
  for (const Case& c : {Case{"add_catalog", false,
                             "Die gewählte Datei konnte nicht in angemessener Zeit gelesen "
                             "werden. Der aktive Katalog wurde nicht verändert."},
                        Case{"replace_catalog", false,
                             "Die gewählte Datei konnte nicht in angemessener Zeit "
                             "gelesen werden. Der aktive Katalog wurde nicht verändert."},
                        Case{"add_catalog", true, "Hinzufügen abgebrochen"},
                        Case{"replace_catalog", true, "Ersetzen abgebrochen"}}) {
    SCOPED_TRACE(std::string(c.command) + (c.cancel ? " called off" : " too slow"));
    // Atomic because the hook may be called from the thread that does the work. `exchange` returns
    // the old value, so only the first "copy-placed" acts and later ones pass through.
    std::atomic<bool> copied{false};
    set_catalog_file_step_hook([&](std::string_view step) {
      if (step != "copy-placed" || copied.exchange(true)) return;
      if (c.cancel) {
        (void)cancel_catalog_operation(*state);
      } else {
        // Sleeps a little longer than the limit, 3.1 seconds here, so the time is already over
        // when the next step begins. What ends the work must then be a check after the copy, not
        // the copy itself.
        std::this_thread::sleep_for(foreign_catalog_time_limit() + std::chrono::milliseconds(100));
      }
    });
    EXPECT_EQ(run(c.command, chosen).error(), c.answer);
    // The hook refers to `c` and `copied`, which end with this round, so it has to be removed
    // before they do.
    set_catalog_file_step_hook(nullptr);
    // Without this the test could pass although the command had ended before the copy was placed.
    EXPECT_TRUE(copied);
    auto now = open_database(active_path).value();
    EXPECT_EQ(text(now, "SELECT group_concat(path || ':' || rating, '|') FROM assets"), before);
  }
  set_foreign_catalog_time_limit(limit);
}

TEST(ForeignCatalogDeadline, StopsAStatementThatWouldNeverEnd) {
  auto db = open_database(":memory:").value();
  auto started = std::chrono::steady_clock::now();
  // Set on the connection before the statement starts. MAX needs all rows of a recursion that
  // never ends, so no result can come first.
  db::Deadline deadline(db, started + std::chrono::milliseconds(200));
  auto outcome = catch_error([&] {
    return db::query_int(
        db, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT MAX(x) FROM c");
  });
  EXPECT_FALSE(outcome.ok());
  // Tells that the time limit ended the statement and not some other error, which `outcome` alone
  // would not show.
  EXPECT_TRUE(deadline.passed());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace lumora::shell

namespace lumora {
namespace {

TEST(CatalogStopScope, StopsTheStatementsOfConnectionsOpenedInItWhenAsked) {
  constexpr const char* endless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT MAX(x) FROM c";
  std::atomic<bool> stop{false};
  // The scope must exist before the database is opened, since it works on connections opened while
  // it is alive. It asks the function again and again, so a later change of `stop` still counts.
  db::StopScope scope([&] { return stop.load(); });
  auto db = open_database(":memory:").value();
  // Sets the flag from another thread, because this one is stuck in the endless statement by then.
  std::thread caller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
  });
  auto started = std::chrono::steady_clock::now();
  // A deadline on the same connection leaves the scope's say in force, during and after it.
  {
    // An hour is far beyond the test's length, so only the scope can stop the first statement.
    db::Deadline deadline(db, started + std::chrono::hours(1));
    EXPECT_FALSE(catch_error([&] { return db::query_int(db, endless); }).ok());
  }
  // The deadline is gone here and `stop` is still true. If its end had taken the scope's check off
  // the connection, this statement would never return.
  EXPECT_FALSE(catch_error([&] { return db::query_int(db, endless); }).ok());
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // With the flag down the same connection works again, so being stopped does not spoil it for
  // good.
  stop = false;
  EXPECT_EQ(db::query_int(db, "SELECT 7"), 7);
}

}  // namespace
}  // namespace lumora
