// Shared helpers of the media tests: fake tool scripts, media generated with the real ffmpeg from
// lavfi sources, a catalogue with assets, and a scoped configured tool folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "core/file_types.h"
#include "media/child_processes.h"
#include "media/media_tools.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace lumora::media::testing_support {

// Writes an executable shell script.
inline std::string write_script(const lumora::testing::TempDir& dir, const std::string& name,
                                const std::string& body) {
  std::string path = dir.write(name, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Makes `folder`/`name` a script with `body` (creating the folder).
inline std::string write_tool(const std::filesystem::path& folder, const std::string& name,
                              const std::string& body) {
  std::filesystem::create_directories(folder);
  std::string path = (folder / name).string();
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

// Runs `fn` on a new thread marked as the editor-package worker and returns its result.
template <class Fn>
auto on_worker_thread(Fn fn) {
  return std::async(std::launch::async,
                    [fn] {
                      set_preparation_worker_thread(true);
                      return fn();
                    })
      .get();
}

// The pid of the preparation's current child, if one is registered.
inline std::optional<pid_t> current_child_pid() {
  return media::with_preparation_state([](media::PreparationState& s) -> std::optional<pid_t> {
    if (!s.current_child) return std::nullopt;
    return s.current_child->pid;
  });
}

// Makes a fresh preparation run current (as the prepare command does) and returns it.
inline std::shared_ptr<media::PreparationRun> make_current_run(bool paused = false) {
  auto run = std::make_shared<media::PreparationRun>();
  media::with_preparation_state([&](media::PreparationState& s) {
    s.run = run;
    s.paused = paused;
  });
  return run;
}

// Resets the preparation state around a test.
class PreparationStateTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    media::with_preparation_state([](media::PreparationState& s) { s = media::PreparationState{}; });
  }
};

// The state letter of /proc/<pid>/stat ('T' stopped, 'Z' zombie), '?' when there is no such process.
inline char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// The pids of this process's children (of every thread) whose command name is `name`.
inline std::vector<pid_t> children_named(const std::string& name) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream children(task.path() / "children");
    for (pid_t pid; children >> pid;) {
      std::string comm;
      std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), comm);
      if (comm == name) found.push_back(pid);
    }
  }
  return found;
}

// While alive, media_tool_command looks in `folder` first (the configured folder).
class ScopedToolFolder {
 public:
  explicit ScopedToolFolder(std::optional<std::string> folder) : previous_(configured_media_tool_folder()) {
    set_configured_media_tool_folder(std::move(folder));
  }
  ~ScopedToolFolder() { set_configured_media_tool_folder(previous_); }

 private:
  std::optional<std::string> previous_;
};

// Runs the real ffmpeg with these arguments (after "-v error -y"); fails the test on error.
inline void generate(const std::vector<std::string>& args) {
  platform::Command c("/usr/bin/ffmpeg");
  c.add_args({"-nostdin", "-v", "error", "-y"});
  c.add_args(args);
  c.stderr_mode = platform::Stdio::Pipe;
  auto run = platform::run_command(c);
  ASSERT_TRUE(run.succeeded()) << run.error << run.err;
}

// Media files made on first use and kept for the rest of the test process. ctest runs every test
// in a process of its own, so a suite that generated all its files up front would pay for all of
// them in every test.
class LazyMedia {
 public:
  // `recipes`: file name → ffmpeg arguments before the output path.
  explicit LazyMedia(std::map<std::string, std::vector<std::string>> recipes)
      : recipes_(std::move(recipes)) {}

  std::string file(const std::string& name) {
    std::string path = dir_.file(name);
    auto recipe = recipes_.find(name);
    if (recipe != recipes_.end() && !made_.count(name)) {
      std::vector<std::string> args = recipe->second;
      args.push_back(path);
      generate(args);
      made_.insert(name);
    }
    return path;
  }
  // A file of the folder that is not generated (absent unless the test writes it).
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string write(const std::string& name, const std::string& content) const {
    return dir_.write(name, content);
  }

 private:
  lumora::testing::TempDir dir_;
  std::map<std::string, std::vector<std::string>> recipes_;
  std::set<std::string> made_;
};

// A catalogue file with the full schema and a state that points at it.
class TestCatalog {
 public:
  TestCatalog() : state_(CatalogState::for_app_data_dir(dir_.path().string())) {
    auto db = open_database(state_->db_path);
    if (!db) throw Error(db.error_message());
    ensure_catalog_schema(*db);
  }
  const CatalogState& state() const { return *state_; }
  std::shared_ptr<CatalogState> shared_state() const { return state_; }
  const lumora::testing::TempDir& dir() const { return dir_; }

  db::Connection connect() const { return std::move(open_database(state_->db_path)).value(); }

  // Adds an asset row for the file and returns its id.
  std::int64_t add_asset(const std::string& path) const {
    auto db = connect();
    std::string name = std::filesystem::path(path).filename().string();
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, ?2, ?3, 0, 0, 0)",
                path, name, std::string(raw_extension(path).value_or("")));
    return db.last_insert_rowid();
  }

 private:
  lumora::testing::TempDir dir_;
  std::shared_ptr<CatalogState> state_;
};

// The whole file, empty when there is none.
inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The argument lists a tool stand-in noted, one per line, each list ended by a line "--" (written by
// `printf '%s\n' "$@" -- >> log`).
inline std::vector<std::vector<std::string>> logged_runs(const std::string& log) {
  std::vector<std::vector<std::string>> all(1);
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      all.emplace_back();
    } else {
      all.back().push_back(line);
    }
  }
  all.pop_back();
  return all;
}

// Waits until a child of this process named `name` runs; false after a minute.
inline bool wait_for_child(const std::string& name) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (children_named(name).empty()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace lumora::media::testing_support
