// Real package folders for the clean-up and relocation tests: an initialised app with its
// editor-data root, source files with chosen modification times, complete and partial packages
// written through the store, and the fake file server in place.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "catalog/catalog_state.h"
#include "editor/package_check.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "fake_file_server.h"
#include "media/child_processes.h"
#include "media/media_test_support.h"
#include "shell/dispatch_support.h"

namespace lumora::editor::testing_support {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline const std::string& frame_jpeg() {
  static media::testing_support::LazyMedia media(
      {{"frame.jpg", {"-f", "lavfi", "-i", "testsrc2=size=64x36", "-frames:v", "1"}}});
  static const std::string bytes = read_text(media.file("frame.jpg"));
  return bytes;
}

// The files of a complete package of a 20 s video without sound.
inline PackageFiles complete_video_files() {
  constexpr double duration = 20.0;
  PackageFiles files;
  files["video-info.json"] =
      video_info_json({duration, 25.0, 64, 36, false, false, 0.0, std::nullopt, std::nullopt});
  std::string cuts = "LMCUTS01";
  for (double v : {0.0, 8.0, duration}) cuts.append(reinterpret_cast<const char*>(&v), 8);
  files["cutpoints.bin"] = cuts;
  for (std::size_t i = 0; i < kFilmstripFrames; ++i)
    files[editor_data::Store::frame_name(filmstrip_frame_time(duration, i))] = frame_jpeg();
  return files;
}

class PackageFixture : public ::testing::Test {
 protected:
  static constexpr std::int64_t kSecond = 1'700'000'000;

  PackageFixture()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {}

  void SetUp() override {
    editor_data::clear_completeness_memory();
    reset_preparation();
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    root = editor_data::root(*state);
    settings = file_server_settings_path(*state);
    server.server->on_fetch = [this](const std::string& source) -> Result<bool> {
      return ready_on_server.count(source) > 0;
    };
  }
  void TearDown() override { reset_preparation(); }

  static void reset_preparation() {
    media::with_preparation_state([](media::PreparationState& s) { s = media::PreparationState{}; });
  }
  static void set_preparation_running(bool running) {
    media::with_preparation_state([running](media::PreparationState& s) { s.status.running = running; });
  }

  // dir/relative, with the content and the modification time (parents made).
  std::string file(const std::string& relative, std::int64_t seconds = kSecond, long nanoseconds = 0,
                   const std::string& content = "movie bytes") {
    std::string path = dir.write(relative, content);
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }
  std::string path(const std::string& relative) const { return dir.file(relative); }

  editor_data::Store store_of(const std::string& source) const {
    return std::move(editor_data::Store::make(root, source)).value();
  }
  // The package of the source's present state, with these files; its folder.
  fs::path package(const std::string& source, const PackageFiles& files = complete_video_files()) {
    auto store = store_of(source);
    for (const auto& [name, bytes] : files) EXPECT_TRUE(store.write(name, bytes)) << name;
    return store.folder();
  }
  // The package of a file that was then moved away: it is gone from `relative`.
  fs::path moved_away(const std::string& relative, const PackageFiles& files = complete_video_files()) {
    fs::path folder = package(file(relative), files);
    fs::remove(path(relative));
    return folder;
  }

  // The package of a file moved from `from` to `to`, where it has a complete package that the file
  // server holds too; the old package's folder.
  fs::path moved(const std::string& from, const std::string& to) {
    fs::path old = moved_away(from);
    std::string now = file(to);
    package(now);
    ready_on_server.insert(now);
    return old;
  }

  // Every file below the root with its bytes.
  std::map<std::string, std::string> root_files() const {
    std::map<std::string, std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_regular_file()) out[fs::relative(entry.path(), root).string()] = read_text(entry.path());
    }
    return out;
  }

  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  fs::path root;
  fs::path settings;
  ScopedFileServer server;
  std::set<std::string> ready_on_server;
};

inline std::uint64_t bytes_of(const PackageFiles& files) {
  std::uint64_t sum = 0;
  for (const auto& [name, bytes] : files) sum += bytes.size();
  return sum;
}

}  // namespace lumora::editor::testing_support
