// Shared pieces of the import tests: an initialised app with a real dispatcher and catalogue, a folder
// for source trees, and helpers to run an import to its end and read the catalogue back.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips8>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "media/image_input.h"
#include "platform/background_jobs.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::import::testing_support {

namespace fs = std::filesystem;
using lumora::testing::call;

// The bytes of a w × h JPEG.
inline std::string jpeg_bytes(int w, int h, double grey = 128) {
  media::ensure_image_library();
  void* buffer = nullptr;
  std::size_t size = 0;
  vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3))
      .linear({1, 1, 1}, {grey, grey / 2, 255 - grey})
      .cast(VIPS_FORMAT_UCHAR)
      .write_to_buffer(".jpg", &buffer, &size);
  std::string bytes(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return bytes;
}

class ImportFixture : public ::testing::Test {
 protected:
  ImportFixture()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {
    // The geocoder is never asked inside the import's transaction; outside it, no real service either.
    setenv("LUMORA_GEOCODER_URL", "http://127.0.0.1:9", 1);
  }

  void SetUp() override {
    auto init = lumora::testing::call(dispatcher, app, "initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    ASSERT_TRUE(state);
    source = dir.path() / "source";
    fs::create_directories(source);
  }
  void TearDown() override { EXPECT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(60))); }

  // Writes a file below the source folder (parents made) and returns its path.
  std::string put(const std::string& relative, const std::string& content = "x") const {
    fs::path p = source / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  lumora::testing::Answer start(const std::string& folder, std::optional<bool> refresh = std::nullopt) {
    Json args = {{"path", folder}};
    if (refresh) args["refresh"] = *refresh;
    return lumora::testing::call(dispatcher, app, "start_import", args);
  }

  // Starts an import and waits for its job to end; returns the final progress record.
  Json import_folder(const std::string& folder, std::optional<bool> refresh = std::nullopt) {
    auto started = start(folder, refresh);
    EXPECT_TRUE(started.ok) << started.error();
    EXPECT_EQ(started.value, nullptr);
    EXPECT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(120)));
    return progress();
  }

  Json progress() {
    auto answer = lumora::testing::call(dispatcher, app, "import_progress");
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value;
  }

  db::Connection connect() const { return std::move(open_database(state->db_path)).value(); }

  std::set<std::string> asset_paths() const {
    auto db = connect();
    std::set<std::string> paths;
    db::Statement s(db, "SELECT path FROM assets");
    while (s.step()) paths.insert(s.text(0));
    return paths;
  }
  std::int64_t count(const std::string& sql) const {
    auto db = connect();
    return db::query_int(db, sql).value_or(-1);
  }

  // The "import-progress" payloads in emit order.
  std::vector<Json> progress_events() const {
    std::vector<Json> out;
    for (const auto& e : app.events_named("import-progress")) out.push_back(e.payload);
    return out;
  }

  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  fs::path source;
};

}  // namespace lumora::import::testing_support
