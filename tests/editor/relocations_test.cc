// Packages that follow a reassigned source folder: the copies made through the real reassignment
// command, the pending file with its entries, and the later removal of the replaced old packages.
#include "editor/relocations.h"

#include <gtest/gtest.h>

#include <functional>

#include "catalog/database.h"
#include "cleanup_fixture.h"
#include "editor/cleanup.h"

namespace lumora::editor {
namespace {

namespace fs = std::filesystem;
using testing_support::complete_video_files;
using testing_support::PackageFixture;
using testing_support::read_text;

// The files of a folder with their bytes.
std::map<std::string, std::string> files_in(const fs::path& folder) {
  std::map<std::string, std::string> out;
  // A missing folder gives an empty map instead of an exception from the iterator, so a comparison
  // fails with a readable message.
  if (!fs::is_directory(folder)) return out;
  for (const auto& entry : fs::directory_iterator(folder))
    out[entry.path().filename().string()] = read_text(entry);
  return out;
}

// Adds the pending file, its expected entries and catalogue rows to the package fixture. The
// reassignment command needs those rows; tests that call write_pending_relocations directly do
// without them.
class Relocations : public PackageFixture {
 protected:
  void SetUp() override {
    PackageFixture::SetUp();
    // The last attempt is remembered outside the fixture and blocks another for a minute. Without
    // this, a test could find applying skipped because of the test before it.
    forget_relocation_attempt();
  }
  // Lies directly in the root, beside the package folders.
  fs::path pending() const { return root / "pending-relocations.json"; }
  Json pending_json() const { return Json::parse(read_text(pending())); }
  void write_pending(const std::string& text) {
    // An ofstream creates no folders, and the root may not exist yet when a test starts with the
    // pending file.
    fs::create_directories(root);
    std::ofstream(pending()) << text;
  }
  // Both paths are relative to the test folder. The compact text can be compared as it is or
  // pasted into a JSON list.
  std::string entry(const std::string& from, const std::string& to) const {
    return pending_entry(path(from), path(to)).dump();
  }
  // Catalogues the folder dir/relative with one asset row per file.
  void catalogue(const std::string& relative, const std::vector<std::string>& files) {
    // A connection of its own, closed when the function returns, before the command under test
    // works on the same database.
    auto db = std::move(open_database(state->db_path)).value();
    db::execute(db, "INSERT INTO roots(path, display_name) VALUES(?1, 'A')", path(relative));
    for (const auto& f : files)
      db::execute(db,
                  "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                  "VALUES(?1, ?2, 'mov', 11, ?3, 0)",
                  path(relative + "/" + f), f, kSecond);
  }
};

TEST_F(Relocations, AReassignedFolderTakesItsPackagesAlong) {
  // To the complete set come two files that test the choice: the partial waveform has to travel,
  // the unknown name has to stay.
  PackageFiles files = complete_video_files();
  files["waveform-partial.bin"] = "partial";
  files["server-analysis.txt"] = "stays behind";
  // Named as the filmstrip names it, so that it meets a frame which the old package already has.
  const std::string frame_name = editor_data::Store::frame_name(filmstrip_frame_time(20.0, 3));
  fs::path x_old = package(file("A/x.mov"), files);
  fs::path deep_old = package(file("A/tief/z.mov"));
  fs::path touched_old = package(file("A/y.mov"));
  // A frame of 20,000,001 bytes, big enough to be left out, beside a small file that is still
  // copied.
  PackageFiles big = {{"video-info.json", "{}"}, {"frame-99.jpg", std::string(20'000'001, 'j')}};
  fs::path big_old = package(file("A/big.mov"), big);
  fs::path other_old = package(file("C/x.mov"));
  catalogue("A", {"x.mov", "tief/z.mov", "y.mov", "big.mov"});
  const auto other_before = files_in(other_old);

  // The files move on disk before the command runs. A rename keeps size and modification time, so
  // old and new fingerprints differ only in the path, and the packages can be matched.
  fs::rename(path("A"), path("B"));
  file("B/y.mov", kSecond + 1);  // touched after the move: another file now
  // The new place already holds a frame of its own, which stays as it is.
  ASSERT_TRUE(store_of(path("B/x.mov")).write(frame_name, "newer frame"));

  auto answer = lumora::testing::call(dispatcher, app, "reassign_source_folder",
                                      {{"path", path("A")}, {"destination", path("B")}});
  ASSERT_TRUE(answer.ok) << answer.error();

  auto x_new = files_in(store_of(path("B/x.mov")).folder());
  auto x_was = files_in(x_old);
  for (const auto& name : {"video-info.json", "cutpoints.bin", "waveform-partial.bin"})
    EXPECT_EQ(x_new[name], x_was[name]) << name;
  EXPECT_EQ(x_new[frame_name], "newer frame");
  EXPECT_EQ(x_new.count("server-analysis.txt"), 0u);
  // The record is not a copy: it names the new path, as the fingerprint of the new folder demands.
  EXPECT_EQ(Json::parse(x_new["source.json"])["source"], path("B/x.mov"));
  // One less, for server-analysis.txt. The frame that was already there makes no difference to the
  // count, because the old package has one of the same name.
  EXPECT_EQ(x_new.size(), x_was.size() - 1);
  EXPECT_EQ(files_in(store_of(path("B/tief/z.mov")).folder()).size(), files_in(deep_old).size());
  // With another time the old package no longer describes this file, so not even an empty folder
  // is made for it.
  EXPECT_FALSE(fs::exists(store_of(path("B/y.mov")).folder()));
  // The oversized frame stays behind; the record goes along.
  auto big_new = files_in(store_of(path("B/big.mov")).folder());
  EXPECT_EQ(big_new.count("frame-99.jpg"), 0u);
  EXPECT_EQ(big_new["video-info.json"], "{}");
  // The old packages stay until the clean-up removes them; the package of another folder is untouched.
  for (const auto& old : {x_old, deep_old, touched_old, big_old})
    EXPECT_TRUE(fs::exists(old / "source.json"));
  EXPECT_EQ(files_in(other_old), other_before);

  // One entry per relocated package, written compactly.
  const std::string text = read_text(pending());
  EXPECT_EQ(pending_json().dump(), text);
  // A set, because the order in which packages are visited isn't fixed. y.mov has no entry, since
  // nothing was copied for it.
  std::set<std::string> entries;
  for (const auto& e : pending_json()) entries.insert(e.dump());
  EXPECT_EQ(entries,
            (std::set<std::string>{entry("A/x.mov", "B/x.mov"), entry("A/tief/z.mov", "B/tief/z.mov"),
                                   entry("A/big.mov", "B/big.mov")}));
}

TEST_F(Relocations, AFaultWhileRelocatingRollsTheReassignmentBack) {
  package(file("A/x.mov"));
  catalogue("A", {"x.mov"});
  fs::rename(path("A"), path("B"));
  fs::create_directories(pending());  // the pending file cannot be written

  auto answer = lumora::testing::call(dispatcher, app, "reassign_source_folder",
                                      {{"path", path("A")}, {"destination", path("B")}});
  EXPECT_FALSE(answer.ok);
  auto db = std::move(open_database(state->db_path)).value();
  // group_concat joins the paths of all rows, so equality with one path also rules out an
  // additional row for B.
  EXPECT_EQ(db::query_text(db, "SELECT group_concat(path) FROM assets"), path("A/x.mov"));
  EXPECT_EQ(db::query_text(db, "SELECT group_concat(path) FROM roots"), path("A"));
}

TEST_F(Relocations, TheSameMoveTwiceIsOneEntryAndExistingEntriesStay) {
  fs::path old = package(file("A/x.mov"));
  fs::create_directories(path("B"));
  fs::copy_file(path("A/x.mov"), path("B/x.mov"));
  // The copy gets a new modification time, and with it a different fingerprint. Carrying the old
  // time over makes both files count as the same video, so the package is relocated.
  fs::last_write_time(path("B/x.mov"), fs::last_write_time(path("A/x.mov")));
  // An unrelated entry, a string that is no entry, and the very move made below but with one more
  // key.
  write_pending(R"([{"source":"/alt","replacement":"/neu","x":1},"junk",{"source":")" + path("A/x.mov") +
                R"(","replacement":")" + path("B/x.mov") + R"(","extra":true}])");
  const Json before = pending_json();

  for (int round = 0; round < 2; ++round) {
    // The result counts relocated packages, not added entries, so the second round also gives 1
    // although its entry is already listed.
    auto count = write_pending_relocations(root, path("A"), path("B"));
    ASSERT_TRUE(count) << count.error_message();
    EXPECT_EQ(*count, 1u);
  }
  Json expected = before;
  // Entries are compared whole: the one with "extra" is not equal to the new one, so that is
  // appended once, after the three old elements.
  expected.push_back(Json::parse(entry("A/x.mov", "B/x.mov")));
  EXPECT_EQ(pending_json(), expected);
  EXPECT_EQ(files_in(store_of(path("B/x.mov")).folder()).size(), files_in(old).size());

  // The same place again names the same package: nothing to relocate, nothing counted.
  auto same = write_pending_relocations(root, path("A") + "/", path("A"));
  ASSERT_TRUE(same) << same.error_message();
  EXPECT_EQ(*same, 0u);
  EXPECT_EQ(pending_json(), expected);
}

TEST_F(Relocations, ADamagedPendingFileIsStartedAfreshAndAnUnwritableOneStopsTheMove) {
  package(file("A/x.mov"));
  fs::create_directories(path("B"));
  fs::copy_file(path("A/x.mov"), path("B/x.mov"));
  fs::last_write_time(path("B/x.mov"), fs::last_write_time(path("A/x.mov")));

  // Cut off in the middle of an entry, so nothing of it can be parsed; the new list holds only the
  // entry of this move.
  write_pending(R"([{"source":"/a","replacement")");
  ASSERT_TRUE(write_pending_relocations(root, path("A"), path("B")));
  EXPECT_EQ(read_text(pending()), "[" + entry("A/x.mov", "B/x.mov") + "]");

  // A folder in the file's place: the fault is reported and the copies stay.
  fs::remove(pending());
  fs::create_directory(pending());
  // Removes the copy made by the first move, so the file found below can only come from the
  // refused second call. That also shows that the copies are made before the pending file is
  // written.
  fs::remove_all(store_of(path("B/x.mov")).folder());
  auto refused = write_pending_relocations(root, path("A"), path("B"));
  EXPECT_FALSE(refused);
  EXPECT_TRUE(fs::exists(store_of(path("B/x.mov")).folder() / "video-info.json"));
  EXPECT_TRUE(fs::is_directory(pending()));
}

TEST_F(Relocations, ApplyingDoesNothingWithoutWorkWhilePreparingOrTwiceAMinute) {
  // Both packages and an entry for them exist, so in the last two cases there is real work, and
  // only the running preparation or the recent attempt holds it back.
  moved_away("A/x.mov");
  package(file("B/x.mov"));
  ready_on_server.insert(path("B/x.mov"));
  const std::string one = "[" + entry("A/x.mov", "B/x.mov") + "]";
  struct Case {
    const char* what;
    std::optional<std::string> file;
    std::function<void()> before;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, [] {}},
      {"an empty list", "[]", [] {}},
      {"no list", R"({"source":"x"})", [] {}},
      {"a damaged file", "[{", [] {}},
      {"a running preparation", one, [] { set_preparation_running(true); }},
      {"a second try within the minute", one,
       [&] {
         // The first attempt fails on purpose, yet it still starts the minute. The server list is
         // then made readable again, so the quiet success of the second call can only mean that it
         // was skipped.
         server.server->servers = Error("Einstellungen nicht lesbar");
         EXPECT_FALSE(apply_pending_relocations(settings, root));
         server.server->servers = std::vector<ConfiguredServer>();
       }},
  };
  for (const auto& c : cases) {
    // Every case starts without a remembered attempt; otherwise the later ones would be skipped
    // for the wrong reason.
    forget_relocation_attempt();
    fs::remove(pending());
    if (c.file) write_pending(*c.file);
    // Runs after the pending file is written, because the last case needs its entry for the first
    // attempt. The snapshots follow, so that attempt's server calls are not counted.
    c.before();
    const auto before = root_files();
    const auto calls = server.server->calls().size();
    EXPECT_TRUE(apply_pending_relocations(settings, root)) << c.what;
    EXPECT_EQ(server.server->calls().size(), calls) << c.what;
    EXPECT_EQ(root_files(), before) << c.what;
    // The flag outlives the case, so it is cleared here before it can stop the next one.
    set_preparation_running(false);
  }
}

TEST_F(Relocations, ApplyingDeletesTheReplacedOldPackagesAndDropsTheirEntries) {
  fs::path x_old = moved("A/x.mov", "B/x.mov");
  // Listed by the clean-up, but replaced by another path than the entry says.
  fs::path w_old = moved("A/w.mov", "Anders/w.mov");
  // Not listed: its replacement is not complete.
  fs::path y_old = moved_away("A/y.mov");
  package(file("B/y.mov"), {{"video-info.json", "{}"}});
  server.server->servers = std::vector<ConfiguredServer>{{"s1", "Keller", true, true}};
  // Swaps the temporary folder's path for /srv, so A/x.mov in it becomes /srv/A/x.mov, the
  // spelling used in the server's answer.
  server.server->on_mapping = [this](const std::string& source) -> Result<std::optional<ServerMapping>> {
    ServerMapping mapping;
    mapping.server_id = "s1";
    mapping.server_path = "/srv" + source.substr(dir.path().string().size());
    return std::optional<ServerMapping>(mapping);
  };
  std::vector<Json> requests;
  // Gives the same two items for every request. They share a source, but only k1 has the
  // replacement named in the entry, so k2 must not be asked for.
  server.server->on_server_request = [&](const std::string&, const Json& request) -> Result<Json> {
    requests.push_back(request);
    return Json::parse(R"({"items":[{"key":"k1","source":"/srv/A/x.mov","replacement":"/srv/B/x.mov"},)"
                       R"({"key":"k2","source":"/srv/A/x.mov","replacement":"/srv/C/x.mov"}]})");
  };
  // Four proper entries, the last without any package, then a string, an object without a source
  // and one whose source is a number.
  write_pending("[" + entry("A/x.mov", "B/x.mov") + "," + entry("A/w.mov", "B/w.mov") + "," +
                entry("A/y.mov", "B/y.mov") + "," + entry("A/gone.mov", "B/gone.mov") +
                R"(,"x",{"replacement":"/r"},{"source":5}])");

  ASSERT_TRUE(apply_pending_relocations(settings, root));
  EXPECT_FALSE(fs::exists(x_old));
  // The entry says B/w.mov while the clean-up knows Anders/w.mov; source and replacement must both
  // agree before a package is deleted.
  EXPECT_TRUE(fs::exists(w_old));
  EXPECT_TRUE(fs::exists(y_old));
  EXPECT_TRUE(fs::exists(store_of(path("B/x.mov")).folder()));
  // Two steps: a request with no keys asks what could be removed, and a second names the chosen
  // keys.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].dump(), R"({"action":"cleanup","keys":[]})");
  EXPECT_EQ(requests[1].dump(), R"({"action":"cleanup","keys":["k1"]})");
  // Kept: the entries whose old package still exists; the hand-deleted one and the junk are dropped.
  EXPECT_EQ(read_text(pending()),
            "[" + entry("A/w.mov", "B/w.mov") + "," + entry("A/y.mov", "B/y.mov") + "]");
}

TEST_F(Relocations, ACleanUpFaultLeavesThePendingFileAsItWas) {
  moved("A/x.mov", "B/x.mov");
  server.server->servers = std::vector<ConfiguredServer>{{"s1", "Keller", true, true}};
  server.server->on_server_request = [](const std::string&, const Json& request) -> Result<Json> {
    // Listing, with empty keys, works; the request that names k1 fails, so the fault comes in the
    // middle of the clean-up.
    if (!request["keys"].empty()) return Error("Zeitüberschreitung");
    return Json::parse(R"({"items":[{"key":"k1","source":"/srv/A/x.mov","replacement":"/srv/B/x.mov"}]})");
  };
  server.server->on_mapping = [this](const std::string& source) -> Result<std::optional<ServerMapping>> {
    ServerMapping mapping;
    mapping.server_id = "s1";
    mapping.server_path = "/srv" + source.substr(dir.path().string().size());
    return std::optional<ServerMapping>(mapping);
  };
  // The entry for gone.mov would be dropped after a success. Finding it still there shows that the
  // file isn't rewritten when the clean-up fails.
  const std::string text = "[" + entry("A/x.mov", "B/x.mov") + "," + entry("A/gone.mov", "B/gone.mov") + "]";
  write_pending(text);
  auto failed = apply_pending_relocations(settings, root);
  ASSERT_FALSE(failed);
  // The server's display name is put before its error, so the message tells which server failed.
  EXPECT_EQ(failed.error_message(), "Keller: Zeitüberschreitung");
  EXPECT_EQ(read_text(pending()), text);
}

}  // namespace
}  // namespace lumora::editor
