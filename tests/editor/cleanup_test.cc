// The clean-up of outdated editor packages on real package folders: what is offered (and the many
// reasons not to), what a deleting call removes and what it never touches, the disks it trusts, and
// the file servers it asks.
#include "editor/cleanup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "cleanup_fixture.h"
#include "platform/volumes.h"

namespace lumora::editor {
namespace {

namespace fs = std::filesystem;
using testing_support::complete_video_files;
using testing_support::PackageFixture;
using testing_support::read_text;

std::uint64_t folder_bytes(const fs::path& folder) {
  std::uint64_t sum = 0;
  for (const auto& entry : fs::directory_iterator(folder)) sum += entry.file_size();
  return sum;
}

// A mountinfo line for a mount point.
std::string mount_line(const std::string& point) {
  return "40 22 8:17 / " + point + " rw - ext4 /dev/sdb1 rw\n";
}

class AnalysisCleanup : public PackageFixture {
 protected:
  lumora::testing::Answer cleanup(const std::vector<std::string>& keys) {
    return lumora::testing::call(dispatcher, app, "analysis_cleanup", {{"keys", keys}});
  }
  Result<AnalysisCleanupResult> run(const std::vector<std::string>& keys = {}) {
    return analysis_cleanup::run(settings, root, keys);
  }
};

TEST_F(AnalysisCleanup, AMovedFilesOldPackageIsListedThenDeletedAlone) {
  fs::path old = moved("A/x.mov", "B/x.mov");
  fs::path current = store_of(path("B/x.mov")).folder();
  const auto before = root_files();

  auto listed = cleanup({});
  ASSERT_TRUE(listed.ok) << listed.error();
  Json item = Json::object();
  item["key"] = old.filename().string();
  item["location"] = "Lokal";
  item["source"] = path("A/x.mov");
  item["replacement"] = path("B/x.mov");
  item["bytes"] = folder_bytes(old);
  Json expected = Json::object();
  expected["items"] = Json::array({item});
  expected["deleted"] = Json::array();
  expected["errors"] = Json::array();
  EXPECT_EQ(listed.value.dump(), expected.dump());
  EXPECT_EQ(root_files(), before) << "listing removes nothing";

  // Keys that name no candidate are passed over: the replacement, a path, another location.
  auto deleted = cleanup({"Lokal:" + current.filename().string(), "Lokal:../B", "Lokal",
                          old.filename().string(), "Lokal:" + old.filename().string()});
  ASSERT_TRUE(deleted.ok) << deleted.error();
  expected["deleted"] = Json::array({item});
  EXPECT_EQ(deleted.value.dump(), expected.dump());
  EXPECT_FALSE(fs::exists(old));
  auto after = root_files();
  for (auto it = after.begin(); it != after.end(); ++it)
    EXPECT_EQ(before.at(it->first), it->second) << it->first;
  EXPECT_EQ(after.size(), before.size() - complete_video_files().size() - 1);

  auto again = cleanup({});
  EXPECT_EQ(again.value["items"], Json::array());
}

TEST_F(AnalysisCleanup, APackageIsOfferedOnlyWhenEveryRuleHolds) {
  struct Case {
    const char* what;
    // Builds the scene below dir/<n>/ and returns the old package's source.
    std::function<std::string(const std::string& c, std::optional<platform::ScopedMountTable>& mounts)> scene;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"a moved file",
       [&](const std::string& c, auto&) {
         moved(c + "A/x.mov", c + "B/x.mov");
         return path(c + "A/x.mov");
       },
       true},
      {"a file on a disk that is plugged in",
       [&](const std::string& c, auto& mounts) {
         mounts.emplace(mount_line(path(c + "media/disk")),
                        std::vector<platform::MountBase>{{path(c + "media"), 1}});
         moved(c + "media/disk/x.mov", c + "B/x.mov");
         return path(c + "media/disk/x.mov");
       },
       true},
      {"a file on a disk that is not mounted: its folder stayed behind",
       [&](const std::string& c, auto& mounts) {
         mounts.emplace("", std::vector<platform::MountBase>{{path(c + "media"), 1}});
         moved(c + "media/disk/x.mov", c + "B/x.mov");
         return path(c + "media/disk/x.mov");
       },
       false},
      {"a file outside the home and the temporary folder",
       [&](const std::string& c, auto&) {
         std::string now = file(c + "B/x.mov");
         package(now);
         ready_on_server.insert(now);
         // The record of a package made for the same file where no disk is trusted.
         const std::string gone = "/srv/lumora-gone/x.mov";
         std::string fingerprint = store_of(now).fingerprint();
         fingerprint.replace(fingerprint.find(now), now.size(), gone);
         fs::path folder = root / editor_data::sha256_hex(fingerprint);
         fs::create_directories(folder);
         Json record = Json::object();
         record["fingerprint"] = fingerprint;
         record["format"] = 1;
         record["source"] = gone;
         std::ofstream(folder / "source.json") << record.dump();
         return gone;
       },
       false},
      {"a replacement reached through a link to the moved file",
       [&](const std::string& c, auto&) {
         moved_away(c + "A/x.mov");
         fs::create_directories(path(c + "B"));
         fs::create_symlink(file(c + "store/x.mov"), path(c + "B/x.mov"));
         package(path(c + "B/x.mov"));
         ready_on_server.insert(path(c + "B/x.mov"));
         return path(c + "A/x.mov");
       },
       true},
      {"a file renamed on the way",
       [&](const std::string& c, auto&) {
         moved(c + "A/x.mov", c + "B/y.mov");
         return path(c + "A/x.mov");
       },
       false},
      {"two copies of the file, each with its complete package",
       [&](const std::string& c, auto&) {
         moved(c + "A/x.mov", c + "B/x.mov");
         std::string copy = file(c + "C/x.mov");
         package(copy);
         ready_on_server.insert(copy);
         return path(c + "A/x.mov");
       },
       false},
      {"a replacement without all its frames",
       [&](const std::string& c, auto&) {
         moved_away(c + "A/x.mov");
         auto files = complete_video_files();
         files.erase(editor_data::Store::frame_name(filmstrip_frame_time(20.0, 7)));
         std::string now = file(c + "B/x.mov");
         package(now, files);
         ready_on_server.insert(now);
         return path(c + "A/x.mov");
       },
       false},
      {"a replacement touched since its package was made",
       [&](const std::string& c, auto&) {
         moved(c + "A/x.mov", c + "B/x.mov");
         file(c + "B/x.mov", kSecond, 5);
         return path(c + "A/x.mov");
       },
       false},
      {"a replacement the file server does not hold",
       [&](const std::string& c, auto&) {
         moved(c + "A/x.mov", c + "B/x.mov");
         ready_on_server.clear();
         return path(c + "A/x.mov");
       },
       false},
      {"a file of the user in the old package",
       [&](const std::string& c, auto&) {
         std::ofstream(moved(c + "A/x.mov", c + "B/x.mov") / "Notizen.txt") << "mine";
         return path(c + "A/x.mov");
       },
       false},
      {"a folder in the old package",
       [&](const std::string& c, auto&) {
         fs::create_directory(moved(c + "A/x.mov", c + "B/x.mov") / "frame-1.jpg");
         return path(c + "A/x.mov");
       },
       false},
      {"an old package folder that is a link",
       [&](const std::string& c, auto&) {
         fs::path old = moved(c + "A/x.mov", c + "B/x.mov");
         fs::path elsewhere = path(c + "elsewhere");
         fs::rename(old, elsewhere);
         fs::create_directory_symlink(elsewhere, old);
         return path(c + "A/x.mov");
       },
       false},
      {"a source that is back in place",
       [&](const std::string& c, auto&) {
         moved(c + "A/x.mov", c + "B/x.mov");
         file(c + "A/x.mov");
         return path(c + "A/x.mov");
       },
       false},
      {"a link left at the source's place, pointing nowhere",
       [&](const std::string& c, auto&) {
         moved(c + "A/x.mov", c + "B/x.mov");
         fs::create_symlink(path(c + "nowhere"), path(c + "A/x.mov"));
         return path(c + "A/x.mov");
       },
       false},
      {"a source whose folder is now a file (not \"not found\")",
       [&](const std::string& c, auto&) {
         moved(c + "A/x.mov", c + "B/x.mov");
         fs::remove_all(path(c + "A"));
         file(c + "A");
         return path(c + "A/x.mov");
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    fs::remove_all(root);
    ready_on_server.clear();
    editor_data::clear_completeness_memory();
    std::optional<platform::ScopedMountTable> mounts;
    const std::string folder = std::to_string(n++) + "/";
    const std::string source = c.scene(folder, mounts);
    auto result = run();
    ASSERT_TRUE(result) << c.what << ": " << result.error_message();
    std::vector<std::string> offered;
    for (const auto& item : result->items) offered.push_back(item.source);
    EXPECT_EQ(offered, c.offered ? std::vector<std::string>{source} : std::vector<std::string>{}) << c.what;
  }
}

// Enough packages for their checks to be shared among threads: the answer is still the listing's
// order, each candidate with its own replacement and size, and the file server is asked in order.
TEST_F(AnalysisCleanup, ManyPackagesAreListedInTheOrderOfTheRoot) {
  std::map<std::string, std::string> offered;  // folder → replacement
  for (int n = 0; n < 24; ++n) {
    // Each its own file: the same name, size and second would make every package a replacement.
    const std::string c = std::to_string(n) + "/", name = "/x" + std::to_string(n) + ".mov";
    const std::string now = path(c + "B" + name);
    switch (n % 4) {
      case 0:
        offered[moved(c + "A" + name, c + "B" + name).string()] = now;
        break;
      case 1:  // a file of the user in the old package
        std::ofstream(moved(c + "A" + name, c + "B" + name) / "Notizen.txt") << "mine";
        break;
      case 2: {  // a replacement without all its frames
        moved_away(c + "A" + name);
        auto files = complete_video_files();
        files.erase(editor_data::Store::frame_name(filmstrip_frame_time(20.0, 3)));
        package(file(c + "B" + name), files);
        ready_on_server.insert(now);
        break;
      }
      case 3:  // two old places of one file, both replaced by the same package
        offered[moved(c + "A" + name, c + "B" + name).string()] = now;
        offered[moved_away(c + "C" + name).string()] = now;
        break;
    }
  }
  std::vector<std::string> order;
  for (const auto& package : editor_data::list_packages(root))
    if (offered.count(package.folder.string())) order.push_back(package.folder.filename().string());
  auto result = run();
  ASSERT_TRUE(result) << result.error_message();
  std::vector<std::string> keys, fetched;
  for (const auto& item : result->items) {
    keys.push_back(item.key);
    EXPECT_EQ(item.replacement, offered.at((root / item.key).string())) << item.key;
    EXPECT_EQ(item.bytes, folder_bytes(root / item.key)) << item.key;
    fetched.push_back("fetch_server_package " + item.replacement);
  }
  EXPECT_EQ(keys, order);
  std::vector<std::string> calls = server.server->calls();
  std::erase_if(calls, [](const std::string& call) { return !call.starts_with("fetch_server_package "); });
  EXPECT_EQ(calls, fetched);
}

// Records are remembered from one listing to the next only while their file stays as it was.
TEST_F(AnalysisCleanup, ARecordChangedSinceTheLastListingIsReadAgain) {
  fs::path old = moved("A/x.mov", "B/x.mov");
  auto listed = run();
  ASSERT_TRUE(listed) << listed.error_message();
  ASSERT_EQ(listed->items.size(), 1u);

  // Rewritten in place: the same file now names another size, so the replacement no longer fits.
  std::string record = read_text(old / "source.json");
  const std::string size = "\\n" + std::to_string(std::string("movie bytes").size()) + "\\n";
  ASSERT_NE(record.find(size), std::string::npos) << record;
  record.replace(record.find(size), size.size(), "\\n99\\n");
  std::fstream(old / "source.json", std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc)
      << record;
  auto again = run({"Lokal:" + old.filename().string()});
  ASSERT_TRUE(again) << again.error_message();
  EXPECT_TRUE(again->items.empty());
  EXPECT_TRUE(fs::exists(old / "source.json"));
}

TEST_F(AnalysisCleanup, AnUnreadableSourceIsNotTakenForGone) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  fs::path old = moved("A/x.mov", "B/x.mov");
  file("A/x.mov");
  fs::permissions(path("A"), fs::perms::none);
  auto result = run({"Lokal:" + old.filename().string()});
  fs::permissions(path("A"), fs::perms::owner_all);
  ASSERT_TRUE(result) << result.error_message();
  EXPECT_TRUE(result->items.empty());
  EXPECT_TRUE(fs::exists(old));
}

TEST_F(AnalysisCleanup, WhatChangesBetweenListingAndDeletingKeepsThePackage) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& old)> change;
  };
  const std::vector<Case> cases = {
      {"a link planted in the package",
       [&](const fs::path& old) { fs::create_symlink(path("victim.txt"), old / "frame-999.jpg"); }},
      {"a link to a folder planted in the package",
       [&](const fs::path& old) { fs::create_directory_symlink(path("Fotos"), old / "frame-998.jpg"); }},
      {"the source back in place", [&](const fs::path&) { file("A/x.mov"); }},
      {"the replacement gone", [&](const fs::path&) { fs::remove(path("B/x.mov")); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(root);
    editor_data::clear_completeness_memory();
    fs::remove_all(path("A"));
    fs::remove_all(path("B"));
    fs::path old = moved("A/x.mov", "B/x.mov");
    const std::string victim = file("victim.txt", kSecond, 0, "keep me");
    file("Fotos/bild.jpg", kSecond, 0, "mine too");
    auto listed = run();
    ASSERT_TRUE(listed) << listed.error_message();
    ASSERT_EQ(listed->items.size(), 1u) << c.what;

    c.change(old);
    const auto before = root_files();
    auto deleted = run({"Lokal:" + old.filename().string()});
    ASSERT_TRUE(deleted) << c.what << ": " << deleted.error_message();
    EXPECT_TRUE(deleted->items.empty()) << c.what;
    EXPECT_TRUE(deleted->deleted.empty()) << c.what;
    EXPECT_EQ(root_files(), before) << c.what;
    EXPECT_TRUE(fs::is_directory(old)) << c.what;
    EXPECT_EQ(read_text(victim), "keep me") << c.what;
    EXPECT_EQ(read_text(path("Fotos/bild.jpg")), "mine too") << c.what;
  }
}

// The file server is asked after the package was looked at and before it is deleted: what happens
// meanwhile is met by the checks right before the deletion and by the deletion itself.
TEST_F(AnalysisCleanup, WhatChangesWhileTheDeletingCallRuns) {
  const std::string victim = file("victim.txt", kSecond, 0, "keep me");
  fs::path old = moved("A/x.mov", "B/x.mov");
  std::function<void()> meanwhile;
  server.server->on_fetch = [&](const std::string&) -> Result<bool> {
    meanwhile();
    return true;
  };
  const std::string key = "Lokal:" + old.filename().string();

  meanwhile = [&] { file("A/x.mov"); };
  auto kept = run({key});
  ASSERT_TRUE(kept) << kept.error_message();
  EXPECT_EQ(kept->items.size(), 1u);
  EXPECT_TRUE(kept->deleted.empty());
  EXPECT_TRUE(fs::exists(old / "source.json"));

  fs::remove(path("A/x.mov"));
  meanwhile = [&] { fs::create_symlink(victim, old / "frame-999.jpg"); };
  auto deleted = run({key});
  ASSERT_TRUE(deleted) << deleted.error_message();
  EXPECT_EQ(deleted->deleted.size(), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(old)));
  EXPECT_EQ(read_text(victim), "keep me");
}

TEST_F(AnalysisCleanup, RemovingAPackageFolderNeverFollowsALink) {
  const std::string victim = file("outside/victim.txt", kSecond, 0, "keep me");
  file("outside/folder/inner.txt", kSecond, 0, "keep me too");
  fs::path package = root / "0123";
  fs::create_directories(package / "sub" / "deeper");
  std::ofstream(package / "waveform.bin") << "w";
  std::ofstream(package / "sub" / "deeper" / "f") << "f";
  fs::create_symlink(victim, package / "frame-1.jpg");
  fs::create_directory_symlink(path("outside/folder"), package / "frame-2.jpg");
  fs::create_directory_symlink(path("outside"), package / "sub" / "up");

  ASSERT_TRUE(remove_package_folder(root, "0123"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(package)));
  EXPECT_EQ(read_text(victim), "keep me");
  EXPECT_EQ(read_text(path("outside/folder/inner.txt")), "keep me too");

  // A link in place of the package folder is refused, and what it points to stays.
  fs::create_directory_symlink(path("outside"), root / "4567");
  EXPECT_FALSE(remove_package_folder(root, "4567"));
  EXPECT_TRUE(fs::is_symlink(root / "4567"));
  EXPECT_EQ(read_text(victim), "keep me");
}

TEST_F(AnalysisCleanup, NothingIsLookedAtWhilePreparing) {
  fs::path old = moved("A/x.mov", "B/x.mov");
  set_preparation_running(true);
  auto refused = cleanup({"Lokal:" + old.filename().string()});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error(), "Bitte die laufende Editorvorbereitung vor der Bereinigung beenden.");
  EXPECT_TRUE(fs::exists(old));
  EXPECT_TRUE(server.server->calls().empty());
  set_preparation_running(false);
  EXPECT_TRUE(cleanup({}).ok);
}

TEST_F(AnalysisCleanup, EachAnalysisServerIsAskedForItsOwnKeys) {
  fs::path old = moved("A/x.mov", "B/x.mov");
  server.server->servers = std::vector<ConfiguredServer>{{"s1", "Keller", true, true},
                                                         {"s2", "Büro", true, true},
                                                         {"s3", "Aus", false, true},
                                                         {"s4", "Nur Export", true, false}};
  server.server->on_server_request = [](const std::string& id, const Json&) -> Result<Json> {
    if (id == "s2") return Error("Verbindung fehlgeschlagen");
    return Json::parse(R"({"items":[{"key":"k1","source":"/srv/A/x.mov","replacement":"/srv/B/x.mov",)"
                       R"("bytes":42,"extra":true},{"key":5,"bytes":-1},{"bytes":1.5},"x"],)"
                       R"("deleted":[{"key":"k2","source":"/srv/A/y.mov","bytes":7}],"errors":["ignored"]})");
  };
  const std::string local = "Lokal:" + old.filename().string();
  auto answer = cleanup({"s1:k2", local, "s2:k9", "s3:k3", "s4:k4", "s1:", "s10:k5", "s1:k1"});
  ASSERT_TRUE(answer.ok) << answer.error();

  std::vector<std::string> requests;
  for (const auto& call : server.server->calls())
    if (call.starts_with("request ")) requests.push_back(call);
  EXPECT_EQ(requests, (std::vector<std::string>{R"(request s1 {"action":"cleanup","keys":["k2","","k1"]})",
                                                R"(request s2 {"action":"cleanup","keys":["k9"]})"}));
  auto items = answer.value["items"];
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0]["location"], "Lokal");
  EXPECT_EQ(
      items[1].dump(),
      R"({"key":"k1","location":"s1","source":"/srv/A/x.mov","replacement":"/srv/B/x.mov","bytes":42})");
  EXPECT_EQ(items[2].dump(), R"({"key":"","location":"s1","source":"","replacement":"","bytes":0})");
  EXPECT_EQ(items[3]["bytes"], 0);
  EXPECT_EQ(items[4]["location"], "s1");
  EXPECT_EQ(answer.value["deleted"].size(), 2u);
  EXPECT_EQ(answer.value["deleted"][1].dump(),
            R"({"key":"k2","location":"s1","source":"/srv/A/y.mov","replacement":"","bytes":7})");
  EXPECT_EQ(answer.value["errors"], Json({"Büro: Verbindung fehlgeschlagen"}));
  EXPECT_FALSE(fs::exists(old));

  // Settings that cannot be read fail the call, after the local work.
  fs::path second = moved("C/y.mov", "D/y.mov");
  server.server->servers = Error("Dateiserver-Einstellungen sind zu groß");
  auto failed = cleanup({"Lokal:" + second.filename().string()});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error(), "Dateiserver-Einstellungen sind zu groß");
  EXPECT_FALSE(fs::exists(second));
}

TEST_F(AnalysisCleanup, WithoutAFileServerNoLocalPackageIsOffered) {
  fs::path old = moved("A/x.mov", "B/x.mov");
  set_file_server(nullptr);
  auto answer = cleanup({"Lokal:" + old.filename().string()});
  ASSERT_TRUE(answer.ok) << answer.error();
  EXPECT_EQ(answer.value.dump(), R"({"items":[],"deleted":[],"errors":[]})");
  EXPECT_TRUE(fs::exists(old));
}

TEST(PackageFingerprint, SizeAndWholeSecondOfTheLastTwoLines) {
  struct Case {
    std::string fingerprint;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> stamp;
  };
  const std::vector<Case> cases = {
      {"editor-v1\n/A/x.mov\n1048576\n1700000000500000000", {{1048576, 1700000000}}},
      {"editor-v1\n/A/x.mov\n1\n1700000000999999999", {{1, 1700000000}}},
      {"editor-v1\n/a\nb.mov\n7\n999999999", {{7, 0}}},
      {"7\n1000000000", {{7, 1}}},
      {"+7\n+1000000000", {{7, 1}}},
      {"editor-v1\n/x\n18446744073709551615\n0", {{18446744073709551615u, 0}}},
      {"editor-v1\n/x\n18446744073709551616\n0", std::nullopt},
      {"editor-v1\n/x\n-1\n0", std::nullopt},
      {"editor-v1\n/x\n 1\n0", std::nullopt},
      {"editor-v1\n/x\n1\n", std::nullopt},
      {"editor-v1\n/x\n\n5", std::nullopt},
      {"1700000000000000000", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto stamp = parse_package_fingerprint(c.fingerprint);
    ASSERT_EQ(stamp.has_value(), c.stamp.has_value()) << c.fingerprint;
    if (!stamp) continue;
    EXPECT_EQ(stamp->size, c.stamp->first) << c.fingerprint;
    EXPECT_TRUE(stamp->seconds == c.stamp->second) << c.fingerprint;
  }
  // Nanoseconds up to 128 bits; one more does not read.
  auto largest = parse_package_fingerprint("1\n340282366920938463463374607431768211455");
  ASSERT_TRUE(largest);
  EXPECT_TRUE(largest->seconds == ~static_cast<unsigned __int128>(0) / 1'000'000'000);
  EXPECT_FALSE(parse_package_fingerprint("1\n340282366920938463463374607431768211456"));
}

TEST(PackageFileNames, OnlyThePackagesOwnFiles) {
  const std::string hex64(64, 'a');
  for (const std::string& name :
       {std::string("source.json"), std::string("waveform.bin"), std::string("waveform-partial.bin"),
        std::string("cutpoints.bin"), std::string("video-info.json"), std::string("server-analysis.txt"),
        std::string("relocation-pending.json"), "server-sync-" + hex64 + ".txt",
        "server-sync-" + std::string(32, 'F') + std::string(32, '9') + ".txt", std::string("frame-0.jpg"),
        std::string("frame-123456.jpg")})
    EXPECT_TRUE(is_package_file_name(name)) << name;
  for (const std::string& name :
       {std::string("frame-.jpg"), std::string("frame-1a.jpg"), std::string("frame-1.jpeg"),
        std::string("Frame-1.jpg"), "server-sync-" + std::string(63, 'a') + ".txt",
        "server-sync-" + std::string(63, 'a') + "g.txt", std::string(".tmpAbC123"),
        std::string("Notizen.txt"), std::string("pending-relocations.json"), std::string("source.json.bak")})
    EXPECT_FALSE(is_package_file_name(name)) << name;
}

// HOME and TMPDIR of the process for a test, put back afterwards.
class Environment {
 public:
  Environment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~Environment() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(VolumeIsOnline, MountedVolumesHomeAndTemporaryFolderOnly) {
  lumora::testing::TempDir dir;
  auto at = [&](const std::string& relative) { return (dir.path() / relative).string(); };
  for (const char* folder : {"media/u/disk", "media/u/left-behind", "mnt/stick", "home/u", "tmp"})
    fs::create_directories(at(folder));
  platform::ScopedMountTable mounts(mount_line(at("media/u/disk")),
                                    {{at("media"), 2}, {at("mnt"), 1}, {at("home/u/media"), 1}});
  Environment home("HOME", at("home/u"));
  Environment temp("TMPDIR", at("tmp"));
  struct Case {
    std::string path;
    bool online;
  };
  const std::vector<Case> cases = {
      {at("media/u/disk/Filme/x.mov"), true},
      {at("media/u/disk"), true},
      {at("media/u/left-behind/x.mov"), false},
      {at("media/u/unplugged/x.mov"), false},
      {at("media/u"), false},
      {at("media"), false},
      {at("mnt/stick/x.mov"), false},
      {at("home/u/Videos/x.mov"), true},
      {at("home/u/media/disk/x.mov"), false},
      {at("home/user2/x.mov"), false},
      {at("tmp/x.mov"), true},
      {at("tmp2/x.mov"), false},
      {at("elsewhere/x.mov"), false},
      {"/srv/x.mov", false},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_is_online(c.path), c.online) << c.path;

  Environment no_home("HOME", "");
  EXPECT_FALSE(volume_is_online(at("home/u/Videos/x.mov")));
}

}  // namespace
}  // namespace lumora::editor
