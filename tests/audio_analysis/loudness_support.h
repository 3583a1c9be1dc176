// Shared pieces of the loudness tests: the generated fixtures, a tool folder with a scripted ffmpeg,
// and the stored row of an asset.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "audio_analysis/loudness.h"
#include "catalog/database.h"
#include "framework/headless_runtime.h"
#include "media/media_test_support.h"
#include "platform/background_jobs.h"
#include "shell/dispatch_support.h"

namespace lumora::audio_analysis::testing_support {

using media::testing_support::LazyMedia;
using media::testing_support::ScopedToolFolder;
using media::testing_support::write_tool;

// Ten seconds each, mono: two levels of pink noise, digital silence, a sine at -60 dB (below the
// measurement's gate) and a quiet tone with near-full-scale clicks, whose true peak decides the gain.
inline std::map<std::string, std::vector<std::string>> loudness_recipes() {
  auto lavfi = [](std::string source) {
    return std::vector<std::string>{"-f", "lavfi", "-i", std::move(source), "-t", "10", "-ac", "1"};
  };
  return {
      {"pink-loud.wav", lavfi("anoisesrc=color=pink:amplitude=0.5:seed=7:r=44100")},
      {"pink-quiet.wav", lavfi("anoisesrc=color=pink:amplitude=0.02:seed=7:r=44100")},
      {"silence.wav", lavfi("anullsrc=r=44100:cl=mono")},
      {"sine-60.wav", lavfi("sine=frequency=440:sample_rate=44100,volume=-60dB")},
      {"clicks.wav",
       lavfi("aevalsrc='0.98*sin(2*PI*3000*t)*lt(mod(t\\,2)\\,0.02)+0.003*sin(2*PI*440*t)':s=44100")},
      {"song.mp3", lavfi("sine=frequency=220:sample_rate=44100")},
  };
}

// The stored row of an asset: integrated, peak, gain, file_size, modified_at, version.
struct StoredLoudness {
  double integrated_lufs, true_peak_db, gain_db;
  std::int64_t file_size, modified_at, analyzer_version;
};
inline std::optional<StoredLoudness> stored_row(db::Connection& db, std::int64_t asset_id) {
  db::Statement q(db,
                  "SELECT integrated_lufs, true_peak_db, gain_db, file_size, modified_at, analyzer_version "
                  "FROM audio_loudness WHERE asset_id=?1");
  q.bind_all(asset_id);
  if (!q.step()) return std::nullopt;
  return StoredLoudness{q.real(0), q.real(1), q.real(2), q.int64(3), q.int64(4), q.int64(5)};
}

// Puts the measurement's time limit back when the test ends.
class ScopedLoudnessLimit {
 public:
  explicit ScopedLoudnessLimit(std::chrono::seconds limit) : previous_(loudness_base_time_limit()) {
    set_loudness_base_time_limit(limit);
  }
  ~ScopedLoudnessLimit() { set_loudness_base_time_limit(previous_); }

 private:
  std::chrono::seconds previous_;
};

// A started app state on a temporary catalogue with the real command table, for the jobs' tests.
class DispatchedCatalogTest : public ::testing::Test {
 protected:
  DispatchedCatalogTest()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {}

  void SetUp() override {
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    ASSERT_TRUE(state);
  }
  void TearDown() override { EXPECT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60))); }

  db::Connection connect() { return std::move(open_database(state->db_path)).value(); }
  // An asset row for the path (under `id` when given, so row order and the order of a list differ).
  std::int64_t add(const std::string& path, std::optional<std::int64_t> id = std::nullopt) {
    auto db = connect();
    std::string name = std::filesystem::path(path).filename().string();
    db::execute(db,
                "INSERT INTO assets(id, path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, ?2, ?3, ?4, 1, 1, 0)",
                id, path, name, std::filesystem::path(path).extension().string().substr(1));
    return db.last_insert_rowid();
  }
  // A generated mono track in the test's folder.
  std::string track(const std::string& name, const std::string& lavfi_source) {
    std::string path = (dir.path() / name).string();
    media::testing_support::generate({"-f", "lavfi", "-i", lavfi_source, "-ac", "1", path});
    return path;
  }

  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
};

}  // namespace lumora::audio_analysis::testing_support
