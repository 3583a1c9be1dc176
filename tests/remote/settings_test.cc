// The file-server settings through the real command table on a runtime without a window, with the
// file on disk in a temporary XDG data folder; and the mapping of local files to server paths.
#include "remote/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "catalog/catalog_state.h"
#include "editor/file_server_seam.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::remote {
namespace {

namespace fs = std::filesystem;
using namespace remote_video_export;
using lumora::testing::call;

// Binary mode keeps the bytes as they are for exact comparison. A missing file gives an empty
// string.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

Json mapping(const std::string& local, const std::string& remote) {
  return Json{{"localRoot", local}, {"remoteRoot", remote}};
}

// A complete, valid record. The tests change single keys of it, so a refusal can be traced to the
// changed key.
Json server(const std::string& id, const std::string& local_root) {
  return Json{{"id", id},
              {"name", "Server " + id},
              {"enabled", true},
              {"host", "nas.local"},
              {"port", 22},
              {"user", "medien"},
              {"ffmpeg", ""},
              {"ffprobe", ""},
              {"mappings", Json::array({mapping(local_root, "/srv/" + id)})},
              {"analysisEnabled", false},
              {"catalogueEnabled", false},
              {"analysisRoot", ""}};
}

Json settings_of(Json servers) { return Json{{"version", 2}, {"servers", std::move(servers)}}; }

class SettingsCommands : public ::testing::Test {
 protected:
  // paths() is called while app is being initialised and reads dir, so dir must stay declared
  // before app.
  SettingsCommands() : app(paths()), dispatcher(shell::build_command_table()) {}

  // The variable has to be set before from_environment reads it, or the tests would work on the
  // developer's own data folder.
  runtime::AppPaths paths() {
    ::setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1);
    return runtime::AppPaths::from_environment();
  }
  fs::path file() const { return fs::path(app.paths().app_data_dir) / "remote-video-export.json"; }
  // Writes the file without the save command, so it can hold content that a save would refuse. The
  // temporary stream closes at the end of the statement, so the bytes can be read back at once.
  void put(const std::string& bytes) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << bytes;
  }
  lumora::testing::Answer run(const std::string& command, Json args = Json::object()) {
    return call(dispatcher, app, command, std::move(args));
  }
  // A name starting with .tmp here would be a leftover of a save. The folder must exist, because
  // directory_iterator throws otherwise.
  bool temp_files_left() const {
    for (const auto& entry : fs::directory_iterator(file().parent_path()))
      if (entry.path().filename().string().starts_with(".tmp")) return true;
    return false;
  }

  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
};

TEST_F(SettingsCommands, NoFileReadsAsNoServersAndASaveWritesTheExactBytes) {
  // Reading with no file gives the empty version 2 settings and must not create the file.
  auto empty = run("remote_video_settings");
  ASSERT_TRUE(empty.ok) << empty.error();
  EXPECT_EQ(empty.value.dump(), R"({"version":2,"servers":[]})");
  EXPECT_FALSE(fs::exists(file()));

  Json two = server("a", "/mnt/a");
  two["mappings"].push_back(mapping("/mnt/b", "/srv/b"));
  two["analysisEnabled"] = true;
  two["analysisRoot"] = "/srv/jobs";
  Json other = server("c", "/mnt/c");
  other["enabled"] = false;
  other["port"] = 2222;
  // The order of the keys as sent does not matter; the file has the table's order.
  Json shuffled = Json::object();
  for (auto it = other.items().begin(); it != other.items().end(); ++it) shuffled[it.key()] = it.value();
  // One key is missing and one is obsolete. The expected text below has "analysisRoot" as an empty
  // string and no "analysisAutoImport", so the first is filled with its default and the second is
  // dropped.
  shuffled.erase("analysisRoot");
  shuffled["analysisAutoImport"] = false;
  Json saved = run("save_remote_video_settings", {{"settings", settings_of({two, shuffled})}}).value;
  EXPECT_TRUE(saved.is_null()) << saved.dump();

  // The comparison is byte for byte: two-space indentation, fixed key order and no newline at the
  // end.
  const std::string expected = R"({
  "version": 2,
  "servers": [
    {
      "id": "a",
      "name": "Server a",
      "enabled": true,
      "host": "nas.local",
      "port": 22,
      "user": "medien",
      "ffmpeg": "",
      "ffprobe": "",
      "mappings": [
        {
          "localRoot": "/mnt/a",
          "remoteRoot": "/srv/a"
        },
        {
          "localRoot": "/mnt/b",
          "remoteRoot": "/srv/b"
        }
      ],
      "analysisEnabled": true,
      "catalogueEnabled": false,
      "analysisRoot": "/srv/jobs"
    },
    {
      "id": "c",
      "name": "Server c",
      "enabled": false,
      "host": "nas.local",
      "port": 2222,
      "user": "medien",
      "ffmpeg": "",
      "ffprobe": "",
      "mappings": [
        {
          "localRoot": "/mnt/c",
          "remoteRoot": "/srv/c"
        }
      ],
      "analysisEnabled": false,
      "catalogueEnabled": false,
      "analysisRoot": ""
    }
  ]
})";
  EXPECT_EQ(read_bytes(file()), expected);
  EXPECT_FALSE(temp_files_left());
  auto back = run("remote_video_settings");
  ASSERT_TRUE(back.ok) << back.error();
  // Reading back gives the same keys in the same order, so the indented answer equals the file
  // text.
  EXPECT_EQ(back.value.dump(2), expected);
}

TEST_F(SettingsCommands, AnOldFileReadsAsItIsAndOnlyASaveRewritesIt) {
  // An old file may still hold analysisAutoImport. It is accepted, left out of the answer, and
  // gone from disk once that answer is saved.
  Json with_flag = settings_of({server("a", "/mnt/a")});
  with_flag["servers"][0]["analysisAutoImport"] = true;
  put(with_flag.dump());
  auto read = run("remote_video_settings");
  ASSERT_TRUE(read.ok) << read.error();
  EXPECT_FALSE(read.value["servers"][0].contains("analysisAutoImport"));
  ASSERT_TRUE(run("save_remote_video_settings", {{"settings", read.value}}).ok);
  EXPECT_EQ(read_bytes(file()).find("analysisAutoImport"), std::string::npos);

  // The oldest form is one flat server without a version. It becomes a list of one: the id is
  // "legacy", the name comes from the host, the port is 22, the analysis and catalogue switches
  // are off, and the two roots form its only mapping.
  const std::string legacy =
      R"({"enabled":true,"host":"nas","user":"u","localRoot":"/mnt/n","remoteRoot":"/srv/n","ffmpeg":"","ffprobe":""})";
  put(legacy);
  auto converted = run("remote_video_settings");
  ASSERT_TRUE(converted.ok) << converted.error();
  const Json& only = converted.value["servers"][0];
  EXPECT_EQ(converted.value["servers"].size(), 1u);
  EXPECT_EQ(only["id"], "legacy");
  EXPECT_EQ(only["name"], "nas");
  EXPECT_EQ(only["port"], 22);
  EXPECT_EQ(only["enabled"], true);
  EXPECT_EQ(only["analysisEnabled"], false);
  EXPECT_EQ(only["catalogueEnabled"], false);
  EXPECT_EQ(only["analysisRoot"], "");
  EXPECT_EQ(only["mappings"], Json::array({mapping("/mnt/n", "/srv/n")}));
  // The conversion happens in memory, so reading leaves the old bytes on disk.
  EXPECT_EQ(read_bytes(file()), legacy);
}

TEST_F(SettingsCommands, RefusedSettingsLeaveTheFileAsItWas) {
  const Json valid = settings_of({server("a", "/mnt/a")});
  // Each change works on a fresh copy of the valid settings, so the cases cannot affect each
  // other.
  const auto with = [&](const std::function<void(Json&)>& change) {
    Json s = valid;
    change(s);
    return s;
  };
  const auto server_with = [&](const char* key, Json value) {
    return with([&](Json& s) { s["servers"][0][key] = std::move(value); });
  };
  // Ids and local roots differ for each server, so only the count can cause a refusal: 64 pass and
  // 65 do not.
  const auto many_servers = [&](int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back(server(std::to_string(i), "/mnt/" + std::to_string(i)));
    return settings_of(list);
  };
  // All mappings share one server root, and 128 of them are accepted, so only the local root has
  // to be unique.
  const auto mappings = [&](int count) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) list.push_back(mapping("/mnt/m" + std::to_string(i), "/srv/m"));
    return server_with("mappings", list);
  };
  // The trailing slash makes the text differ from "/mnt/a" while naming the same folder, so the
  // duplicate test cannot be a plain string comparison.
  Json disabled_twin = server("b", "/mnt/a/");
  // Copied before the next line switches the first twin off, so this one stays enabled.
  Json enabled_twin = disabled_twin;
  disabled_twin["enabled"] = false;

  struct Case {
    const char* what;
    Json settings;
    std::string message;  // empty: accepted
  };
  // Limits come in pairs, one value inside and one outside. Port 0 fits the integer type and fails
  // validation with the server's name in the message, while 65536 already fails in parsing.
  // "/a..b" passes because only a whole ".." component is refused.
  const std::vector<Case> cases = {
      {"servers without version", Json{{"servers", Json::array()}}, "missing field `version`"},
      {"version 1", with([](Json& s) { s["version"] = 1; }), "Ungültige Dateiserver-Einstellungen"},
      {"65 servers", many_servers(65), "Ungültige Dateiserver-Einstellungen"},
      {"64 servers", many_servers(64), ""},
      {"no mapping", mappings(0), "Mindestens eine, höchstens 128 Laufwerkszuordnungen je Server angeben"},
      {"128 mappings", mappings(128), ""},
      {"129 mappings", mappings(129),
       "Mindestens eine, höchstens 128 Laufwerkszuordnungen je Server angeben"},
      {"port 0", server_with("port", 0), "Server a: SSH-Port muss zwischen 1 und 65535 liegen"},
      {"port 65536", server_with("port", 65536), "invalid value: integer `65536`, expected u16"},
      {"bracketed host", server_with("host", "[::1]"), "Server a: Ungültige SSH-Adresse für Videoexport"},
      {"option as host", server_with("host", "-oProxyCommand=x"),
       "Server a: Ungültige SSH-Adresse für Videoexport"},
      {"option as user", server_with("user", "-l"), "Server a: Ungültige SSH-Adresse für Videoexport"},
      {"bare IPv6 host", server_with("host", "::1"), ""},
      {"relative ffmpeg", server_with("ffmpeg", "bin/ffmpeg"),
       "Server a: Serverpfade müssen absolute Pfade ohne .. sein"},
      {"relative analysis root", server_with("analysisRoot", "srv/a"),
       "Analyseordner muss ein absoluter Serverpfad ohne .. sein"},
      {"analysis root with ..", server_with("analysisRoot", "/a/../b"),
       "Analyseordner muss ein absoluter Serverpfad ohne .. sein"},
      {"analysis root with a..b", server_with("analysisRoot", "/a..b"), ""},
      {"blank name", server_with("name", " \t"), "Bitte einen Namen für den Dateiserver eingeben"},
      {"same id twice", settings_of({server("a", "/mnt/a"), server("a", "/mnt/b")}),
       "Doppelte Serverkennung"},
      {"one folder on two enabled servers", settings_of({server("a", "/mnt/a"), enabled_twin}),
       "Ein eingebundener Ordner darf nur einmal als aktive Zuordnung vorkommen"},
      {"one folder, one server disabled", settings_of({server("a", "/mnt/a"), disabled_twin}), ""},
      {"relative local root", server_with("mappings", Json::array({mapping("rel", "/srv/a")})),
       "Server a: Eingebundener Ordner benötigt einen absoluten Pfad ohne .."},
      {"unknown key", with([](Json& s) { s["servers"][0]["hots"] = "x"; }), "unknown field `hots`"},
      {"wrong type", server_with("enabled", "ja"), "invalid type: string \"ja\", expected a boolean"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The accepted cases overwrite the file, so each round starts again from the valid one.
    put(valid.dump());
    const std::string before = read_bytes(file());
    auto answer = run("save_remote_video_settings", {{"settings", c.settings}});
    if (c.message.empty()) {
      EXPECT_TRUE(answer.ok) << answer.error();
      continue;
    }
    ASSERT_FALSE(answer.ok);
    // The expected text is compared as a prefix, so a message may go on after it.
    EXPECT_EQ(answer.error().substr(0, c.message.size()), c.message);
    // A refusal must leave neither changed bytes nor a temporary file behind.
    EXPECT_EQ(read_bytes(file()), before);
    EXPECT_FALSE(temp_files_left());
  }
}

TEST_F(SettingsCommands, AFileTooLargeOrMeaningTwoThingsIsNotRead) {
  const std::string valid = settings_of({server("a", "/mnt/a")}).dump();
  // Padding with blanks keeps the JSON valid at any size.
  const auto padded = [&](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
  // The cap is inclusive: 262144 bytes are read, and one more is refused.
  put(padded(262144));
  EXPECT_TRUE(run("remote_video_settings").ok);
  put(padded(262145));
  EXPECT_EQ(run("remote_video_settings").error(), "Dateiserver-Einstellungen sind zu groß");

  // The second id is inserted as text because a Json object cannot hold the same key twice.
  // Accepting it would leave open which of the two ids counts.
  std::string twice = valid;
  twice.insert(twice.find("\"name\""), R"("id":"b",)");
  put(twice);
  EXPECT_EQ(run("remote_video_settings").error(), "duplicate field `id`");
  // The parser itself reports the duplicate, not only the command around it.
  EXPECT_EQ(parse_settings(twice).error_message(), "duplicate field `id`");
}

TEST_F(SettingsCommands, ASettingsFileLargerThanTheCapIsNotWritten) {
  // 128 mappings are within the allowed count, but at over 2100 characters each they exceed 268800
  // bytes, above the cap of 262144. Only the size can cause the refusal.
  Json big = server("a", "/mnt/a");
  big["mappings"] = Json::array();
  for (int i = 0; i < 128; ++i)
    big["mappings"].push_back(mapping("/mnt/" + std::string(2100, 'x') + std::to_string(i), "/srv/x"));
  put(settings_of({server("a", "/mnt/a")}).dump());
  const std::string before = read_bytes(file());
  EXPECT_EQ(run("save_remote_video_settings", {{"settings", settings_of({big})}}).error(),
            "Dateiserver-Einstellungen sind zu groß");
  // Comparing inside EXPECT_TRUE keeps a failure from printing the whole contents.
  EXPECT_TRUE(read_bytes(file()) == before);
}

TEST_F(SettingsCommands, ASaveIntoAReadOnlyFolderGivesTheSystemsText) {
  // Root ignores mode bits, so the save would not fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only folder";
  put(settings_of({server("a", "/mnt/a")}).dump());
  const std::string before = read_bytes(file());
  ::chmod(file().parent_path().c_str(), 0555);
  // Mode 0555 on the folder blocks new names in it, while the existing file itself stays writable.
  // The permission error thus shows that a save creates a new file there and does not write into
  // the old one.
  auto answer = run("save_remote_video_settings", {{"settings", settings_of({server("b", "/mnt/b")})}});
  ::chmod(file().parent_path().c_str(), 0755);
  // The mode is restored before the expectations, so a failure cannot leave a folder that is hard
  // to delete.
  EXPECT_EQ(answer.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_bytes(file()), before);
}

TEST_F(SettingsCommands, TheSettingsFileIsTheOneTheEditorAndTheRegionExportName) {
  // The app is initialised before its CatalogState is looked up, because the editor's path is
  // derived from that state.
  ASSERT_TRUE(run("initialize_app").ok);
  auto managed = app.try_state<CatalogState>();
  ASSERT_TRUE(managed);
  // The two paths are computed in different modules. If they drift apart, the editor would look
  // for the servers in a file that the settings command does not write.
  EXPECT_EQ(settings_path(app), editor::file_server_settings_path(*managed));
  EXPECT_EQ(settings_path(app), fs::path(app.paths().app_data_dir) / "remote-video-export.json");
}

TEST(ServerPaths, TheDeepestMappingOfAnEnabledServerHoldsTheFile) {
  lumora::testing::TempDir dir;
  // The second server's folder lies inside the first one's, so a file under Video matches both and
  // the deeper mapping must win.
  Json outer = server("a", "/Volumes/Medien");
  outer["mappings"][0]["remoteRoot"] = "/srv/m";
  Json inner = server("b", "/Volumes/Medien/Video");
  inner["mappings"][0]["remoteRoot"] = "/data/v";
  // A server root of "/" must not give a double slash: clips/a.mov becomes "/clips/a.mov".
  Json root = server("c", "/Volumes/Wurzel");
  root["mappings"][0]["remoteRoot"] = "/";
  Json off = server("d", "/Volumes/Aus");
  off["enabled"] = false;
  const std::string path =
      dir.write("remote-video-export.json", settings_of({outer, inner, root, off}).dump());

  struct Case {
    std::string file;
    std::string server_path;  // empty: no mapping holds it
  };
  // Matching goes by whole path components, so "Medien2" is not inside "Medien". Doubled slashes
  // and "." are normalised first, which lets "Medien//Video/./c.mov" reach the inner mapping. The
  // mapped folder itself has an empty relative part and gives "/srv/m/".
  for (const Case& c : std::vector<Case>{
           {"/Volumes/Medien/Video/a.mov", "/data/v/a.mov"},
           {"/Volumes/Medien/b.mov", "/srv/m/b.mov"},
           {"/Volumes/Medien//Video/./c.mov", "/data/v/c.mov"},
           {"/Volumes/Medien2/a.mov", ""},
           {"/Volumes/Wurzel/clips/a.mov", "/clips/a.mov"},
           {"/Volumes/Medien", "/srv/m/"},
           {"/Volumes/Aus/a.mov", ""},
       }) {
    SCOPED_TRACE(c.file);
    auto found = load(path, c.file);
    ASSERT_TRUE(found) << found.error_message();
    if (c.server_path.empty()) {
      // A file outside the mappings of enabled servers is an ordinary result without a value, not
      // an error.
      EXPECT_FALSE(found->has_value());
    } else {
      ASSERT_TRUE(found->has_value());
      EXPECT_EQ((*found)->server_path, c.server_path);
    }
  }
  // Server paths must be valid UTF-8, which a lone 0xff byte is not.
  EXPECT_EQ(load(path, "/Volumes/Medien/\xff.mov").error_message(), "Ungültiger relativer Serverpfad");
  // The ".." parts would lead out of the mapped folder, to /Volumes/etc, so the path is refused
  // and not resolved.
  EXPECT_EQ(load(path, "/Volumes/Medien/x/../../etc").error_message(), "Ungültiger relativer Serverpfad");
  // A missing settings file means that no server is set up, so the lookup succeeds without a
  // result.
  auto none = load(dir.file("missing.json"), "/Volumes/Medien/a.mov");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  Config config;
  config.local_root = "/Volumes/Medien";
  // The trailing slashes must collapse into the single separator before the relative part.
  config.remote_root = "/srv/m///";
  EXPECT_EQ(config.server_path("/Volumes/Medien/a b/c.mov").value(), "/srv/m/a b/c.mov");
  // Asked directly, one mapping reports a file outside its root as an error, while load() above
  // treats that as nothing found.
  EXPECT_EQ(config.server_path("/Volumes/Medienx/c.mov").error_message(),
            "Datei liegt außerhalb des eingerichteten Serverlaufwerks");
  // The length of 4 keeps the zero byte in the string; built from the literal alone, it would end
  // after "/a" and pass as a normal path.
  EXPECT_EQ(server_path_text(std::string("/a\0b", 4)).error_message(), "Ungültiger Serverpfad");
}

}  // namespace
}  // namespace lumora::remote
