// What the video-edit tests share: clips made with the real ffmpeg, an ffprobe that logs each run
// before it runs the real one (or prints a packet table of the test's), and the dispatcher on a
// fresh catalogue.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "media/media_test_support.h"
#include "shell/dispatch_support.h"
#include "video_edit/keyframes.h"

namespace lumora::video_edit::testing_support {

// x264 at 25 frames a second with a fixed keyframe distance and no scene-cut keyframes.
inline std::vector<std::string> clip_recipe(const std::string& seconds, int gop, bool sound = false,
                                            const std::string& size = "160x90") {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=25:duration=" + seconds};
  if (sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=" + seconds});
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g",
                           std::to_string(gop), "-keyint_min", std::to_string(gop), "-sc_threshold", "0"});
  if (sound) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
  return args;
}

inline media::testing_support::LazyMedia& clips() {
  static media::testing_support::LazyMedia media({
      {"g10.mp4", clip_recipe("4", 10)},
      {"g10000.mp4", clip_recipe("6", 10000)},
      {"ten-minutes.mp4", clip_recipe("600", 50, true)},
      // A holiday clip as a camera writes it: a keyframe every 2 s, with sound.
      {"urlaub.mov", clip_recipe("34", 50, true, "320x180")},
  });
  return media;
}

// Command tests: a catalogue in a temporary app-data folder and an ffprobe in front of the real one
// that notes its runs (a packet scan as "packets", anything else as "other").
class VideoEditCommand : public ::testing::Test {
 protected:
  VideoEditCommand()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {
    media::testing_support::write_tool(dir.path() / "bin", "ffprobe",
                                       "case \" $* \" in *' -show_packets '*) echo packets >> '" +
                                           log_file() + "';; *) echo other >> '" + log_file() +
                                           "';; esac\nexec /usr/bin/ffprobe \"$@\"");
  }

  void SetUp() override {
    keyframe_cache().clear();
    last_frame_record().clear();
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    ASSERT_TRUE(state);
  }

  std::string log_file() const { return (dir.path() / "runs").string(); }
  // The runs so far: the number of packet scans and of other probes.
  std::pair<int, int> runs() const {
    std::ifstream in(log_file());
    std::pair<int, int> n{0, 0};
    for (std::string line; std::getline(in, line);) (line == "packets" ? n.first : n.second)++;
    return n;
  }
  int scans() const { return runs().first; }

  std::string copy_clip(const std::string& clip, const std::string& name) const {
    std::string path = (dir.path() / name).string();
    std::filesystem::copy_file(clips().file(clip), path, std::filesystem::copy_options::overwrite_existing);
    return path;
  }
  std::int64_t add_asset(const std::string& path) {
    auto db = std::move(open_database(state->db_path)).value();
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, 'x', 'mp4', 0, 0, 0)",
                path);
    return db.last_insert_rowid();
  }
  editor::editor_data::Store store_for(const std::string& path) const {
    return std::move(editor::editor_data::Store::make(editor::editor_data::root(*state), path)).value();
  }
  lumora::testing::Answer call(const std::string& command, Json args) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }

  lumora::testing::TempDir dir;
  media::testing_support::ScopedToolFolder tools{(dir.path() / "bin").string()};
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
};

}  // namespace lumora::video_edit::testing_support
