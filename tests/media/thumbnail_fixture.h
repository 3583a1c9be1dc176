// A real app for the thumbnail tests: initialised catalogue behind a dispatcher, asset rows for files
// of a source folder, and helpers to read back rows, cache folders and events.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "catalog/asset_removal.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/base64.h"
#include "core/file_types.h"
#include "media/heic_decode.h"
#include "media/image_fixtures.h"
#include "media/preview_cache.h"
#include "platform/background_jobs.h"
#include "shell/dispatch_support.h"
#include "testing/temp_dir.h"

namespace lumora::media::testing_support {

namespace fs = std::filesystem;

// Gives each test a started application whose data lives in a temporary folder, with SQL shortcuts
// to look behind it. SetUp sends initialize_app through the dispatcher, and only then can state
// and cache be filled; the helpers that touch the database or the caches depend on them. A test
// typically writes a file with picture or text_file, registers its path with add_asset, and turns
// the returned id into a job with job_for. Rows and memos are read back over new connections, so
// they show committed data.
class ThumbnailFixture : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir must stay declared above app, whose paths are
  // taken from it here.
  ThumbnailFixture()
      : app(lumora::testing::paths_in((dir.path() / "data").string())),
        dispatcher(shell::build_command_table()) {}

  void SetUp() override {
    ensure_image_library();
    set_heic_child_executable(lumora_executable());
    auto init = call("initialize_app");
    ASSERT_TRUE(init.ok) << init.error();
    state = app.try_state<CatalogState>();
    ASSERT_TRUE(state);
    source = dir.path() / "source";
    fs::create_directories(source);
    auto db = connect();
    cache = catalog_cache_dirs(*state, db).value();
  }
  void TearDown() override {
    // Jobs still running could use the application and the folder that are destroyed after this
    // method. It is an EXPECT so that the override below is reset even when the wait fails.
    EXPECT_TRUE(platform::wait_for_background_jobs(std::chrono::seconds(120)));
    set_heic_child_executable(std::nullopt);
  }

  lumora::testing::Answer call(const std::string& command, Json args = Json::object()) {
    return lumora::testing::call(dispatcher, app, command, std::move(args));
  }

  // Opens a new connection on each call and moves it out of the result; state must be set, so it
  // works only after SetUp.
  db::Connection connect() const { return std::move(open_database(state->db_path)).value(); }

  // An asset row for `path` (which need not exist); its uuid is "" when `with_uuid` is false.
  std::int64_t add_asset(const std::string& path, bool with_uuid = true) {
    auto db = connect();
    std::string number = std::to_string(++made);
    // The counter is padded to twelve digits, so the first asset gets
    // 00000000-0000-4000-8000-000000000001 and the twelfth ends in 000000000012.
    std::string uuid = with_uuid ? "00000000-0000-4000-8000-" + std::string(12 - number.size(), '0') + number
                                 : std::string();
    // NULLIF stores an empty uuid as NULL. Size and time are fixed numbers, not those of the file
    // on disk.
    db::execute(
        db,
        "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, asset_uuid) "
        "VALUES(?1, ?2, ?3, 1, 1700000000, 0, NULLIF(?4, ''))",
        path, fs::path(path).filename().string(), std::string(raw_extension(path).value_or("")), uuid);
    // SQLite keeps this id per connection, so it must be read from the one that did the insert.
    return db.last_insert_rowid();
  }

  std::string uuid_of(std::int64_t id) {
    auto db = connect();
    return db::query_text(db, "SELECT COALESCE(asset_uuid, '') FROM assets WHERE id=?1", id).value_or("");
  }

  ThumbnailJob job_for(std::int64_t id) {
    auto db = connect();
    std::string path = db::query_text(db, "SELECT path FROM assets WHERE id=?1", id).value();
    return {path, cache.thumbnails + "/" + uuid_of(id) + ".jpg", id, false};
  }

  // A small photo-like JPEG (or any libvips format by extension) below the source folder.
  std::string picture(const std::string& name, int w = 800, int h = 600) {
    fs::path p = source / name;
    fs::create_directories(p.parent_path());
    save(photo_like_image(w, h), p.string());
    return p.string();
  }
  std::string text_file(const std::string& name, const std::string& text = "kein Bild\n") {
    return dir.write("source/" + name, text);
  }

  struct Row {
    std::int64_t width = 0, height = 0, thumbnail_version = 0;
    std::optional<std::string> thumb_path;
  };
  Row row(std::int64_t id) {
    auto db = connect();
    db::Statement s(db,
                    "SELECT COALESCE(width,0), COALESCE(height,0), thumbnail_version, thumb_path FROM assets "
                    "WHERE id=?1");
    s.bind(1, id);
    // ASSERT macros need a function returning void, hence EXPECT here and in the other helpers
    // that return a value.
    EXPECT_TRUE(s.step());
    return {s.int64(0), s.int64(1), s.int64(2), s.opt_text(3)};
  }
  std::optional<std::string> memo(std::int64_t id) {
    auto db = connect();
    return db::query_text(db, "SELECT error FROM thumbnail_failures WHERE asset_id=?1", id);
  }

  // Names in a cache folder, sorted.
  static std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // The iterator gives names in no fixed order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The messages of the thumbnail-progress events so far.
  std::vector<std::string> progress_messages() const {
    std::vector<std::string> out;
    for (const auto& e : app.events_named("thumbnail-progress")) out.push_back(e.payload["message"]);
    return out;
  }

  Json thumbnail_record() {
    auto answer = call("thumbnail_progress");
    EXPECT_TRUE(answer.ok) << answer.error();
    return answer.value;
  }

  // Waits until the thumbnail record satisfies `done` (polling), at most `limit`.
  template <class Pred>
  bool wait_for_record(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    // A false result means the time ran out; no test failure is raised, so the caller decides what
    // that means.
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done(thumbnail_record())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The JPEG inside a data URL, decoded.
  static vips::VImage image_of_data_url(const Json& value) {
    std::string text = value.get<std::string>();
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_EQ(text.rfind(prefix, 0), 0u);
    auto bytes = base64_decode(text.substr(prefix.size())).value();
    // libvips reads lazily from the caller's buffer; copy_memory decodes now, before bytes goes
    // out of scope.
    return vips::VImage::new_from_buffer(bytes, "").copy_memory();
  }

  lumora::testing::TempDir dir;
  framework::HeadlessRuntime app;
  shell::Dispatcher dispatcher;
  std::shared_ptr<CatalogState> state;
  fs::path source;
  CatalogCacheDirs cache;
  int made = 0;
};

}  // namespace lumora::media::testing_support
