// How long each background job keeps the catalogue's write lock, and how long the page's folder
// commands take meanwhile. An import of 300 generated photos with its thumbnail phase, the metadata
// and analysis backfills next to it, then a thumbnail backfill and a few files of a folder watch;
// during all of it rounds of create, rename and move of a source subfolder through the dispatcher.
// With a size argument (e.g. 1000000) the same runs on a generated catalogue of that many items, with
// the start-up backfills over it. Then the metadata, analysis and thumbnail backfills over the
// photos made stale, and a few files of a folder watch. Goal: every job's longest hold well under 250 ms (its
// commits cover about 25 ms of writing), and no command waits more than a small part of the five-second
// timeout.
#include <unistd.h>
#include <vips/vips8>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "catalog/catalog_meta.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/write_lock_watch.h"
#include "catalog_generator.h"
#include "framework/headless_runtime.h"
#include "import/folder_watch.h"
#include "media/image_input.h"
#include "platform/background_jobs.h"
#include "shell/command.h"
#include "shell/dispatcher.h"
#include "thumbnail_bench_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using lumora::Json;

// A flat-coloured photo of 640 × 480, each grey its own.
void write_photo(const fs::path& file, double grey) {
  vips::VImage::black(640, 480, vips::VImage::option()->set("bands", 3))
      .linear({1, 1, 1}, {grey, 255 - grey, grey / 3})
      .cast(VIPS_FORMAT_UCHAR)
      .jpegsave(file.c_str());
}

struct App {
  explicit App(const fs::path& data) : app({data.string(), data.string(), data.string(), data.string()}) {
    dispatcher = std::make_unique<lumora::shell::Dispatcher>(lumora::shell::build_command_table());
  }
  // The answer's error text, or nothing when the command succeeded.
  std::optional<std::string> call(const std::string& command, Json args = Json::object(),
                                  Json* value = nullptr) {
    std::promise<std::pair<bool, Json>> promise;
    auto future = promise.get_future();
    dispatcher->invoke_handler_entry(app,
                                     lumora::runtime::Invocation{command, std::move(args), "main", false},
                                     [&promise](bool ok, Json v) {
                                       promise.set_value({ok, std::move(v)});
                                     });
    auto [ok, v] = future.get();
    if (value) *value = v;
    if (ok) return std::nullopt;
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  bool running(const char* progress) {
    Json v;
    return !call(progress, Json::object(), &v) && v.value("running", false);
  }
  lumora::framework::HeadlessRuntime app;
  std::unique_ptr<lumora::shell::Dispatcher> dispatcher;
};

struct Rounds {
  int count = 0, failed = 0;
  double longest_ms = 0;
  std::string first_failure;
};

// Create, rename and move one subfolder, timing each command.
void folder_round(App& a, const fs::path& source, Rounds& r) {
  std::string name = "Neu" + std::to_string(r.count), renamed = "Umbenannt" + std::to_string(r.count);
  auto timed = [&](const std::string& command, Json args) {
    auto began = Clock::now();
    auto error = a.call(command, std::move(args));
    r.longest_ms =
        std::max(r.longest_ms, std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    if (error) {
      if (!r.failed++) r.first_failure = command + ": " + *error;
    }
  };
  timed("create_source_subfolder", {{"parentPath", source.string()}, {"name", name}});
  timed("rename_source_folder", {{"path", (source / name).string()}, {"name", renamed}});
  timed("move_source_folder",
        {{"path", (source / renamed).string()}, {"targetParent", (source / "Ziel").string()}});
  ++r.count;
}

}  // namespace

int main(int argc, char** argv) {
  const int catalogue_size = argc > 1 ? std::atoi(argv[1]) : 0;
  setenv("LUMORA_GEOCODER_URL", "http://127.0.0.1:9", 1);
  lumora::media::ensure_image_library();
  char pattern[] = "/tmp/lumora-bench-locks-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path work = pattern, data = work / "data", source = work / "Fotos";
  fs::create_directories(data);
  for (int i = 0; i < 300; ++i) {
    fs::path file = source / ("Ordner" + std::to_string(i % 6)) / ("bild" + std::to_string(i) + ".jpg");
    fs::create_directories(file.parent_path());
    write_photo(file, 30 + (i * 7) % 190);
  }
  fs::create_directories(source / "Ziel");
  if (catalogue_size > 0) {
    std::string generated = lumora::bench::generated_catalog_path(catalogue_size);
    lumora::bench::ensure_generated_catalog(generated, catalogue_size);
    std::string target = lumora::CatalogState::for_app_data_dir(data.string())->db_path;
    fs::create_directories(fs::path(target).parent_path());
    fs::copy_file(generated, target, fs::copy_options::overwrite_existing);
  }

  lumora::db::set_write_lock_watch(true);
  App a(data);
  if (auto error = a.call("initialize_app")) {
    std::fprintf(stderr, "initialize_app: %s\n", error->c_str());
    return 1;
  }
  lumora::db::reset_write_lock_holds();
  auto began = Clock::now();
  if (catalogue_size > 0) {
    // What the page starts after loading a catalogue (the metadata backfill would take the import's
    // own record: it comes after the recording, as in the small run).
    (void)a.call("start_thumbnail_backfill");
    (void)a.call("start_analysis_backfill");
  }
  if (auto error = a.call("start_import", {{"path", source.string()}})) {
    std::fprintf(stderr, "start_import: %s\n", error->c_str());
    return 1;
  }
  Rounds rounds;
  bool backfills = false;
  while (rounds.count < 50 || a.running("import_progress") || a.running("thumbnail_progress")) {
    if (!backfills && !a.running("import_progress")) {
      backfills = true;
      (void)a.call("start_metadata_backfill");
      (void)a.call("start_analysis_backfill");
    }
    folder_round(a, source, rounds);
    if (std::chrono::duration<double>(Clock::now() - began).count() > 600) break;
  }
  lumora::platform::wait_for_background_jobs(std::chrono::minutes(10));

  // Every photo stale and every thumbnail out of date: the backfills have the whole catalogue to do,
  // with the folder rounds going on beside them.
  auto state = a.app.try_state<lumora::CatalogState>();
  {
    auto db = std::move(lumora::open_database(state->db_path)).value();
    db.exec("UPDATE assets SET metadata_version=0 WHERE path LIKE '" + source.string() +
            "/%'; DELETE FROM asset_analysis");
  }
  (void)a.call("start_metadata_backfill");
  (void)a.call("start_analysis_backfill");
  while (a.running("import_progress") || a.running("analysis_progress")) folder_round(a, source, rounds);
  lumora::platform::wait_for_background_jobs(std::chrono::minutes(10));
  {
    auto db = std::move(lumora::open_database(state->db_path)).value();
    db.exec("UPDATE assets SET thumbnail_version=0 WHERE path LIKE '" + source.string() + "/%'");
  }
  (void)a.call("start_thumbnail_backfill");
  while (a.running("thumbnail_progress")) folder_round(a, source, rounds);
  lumora::platform::wait_for_background_jobs(std::chrono::minutes(10));
  {
    lumora::db::BackgroundWork work("folder watch");
    auto db = std::move(lumora::open_database(state->db_path)).value();
    std::atomic<bool> stop{false};
    // Camera-sized photos, so that decoding and rendering take what they take in real life.
    auto camera = lumora::bench::camera_jpegs(4);
    for (int i = 0; i < 8; ++i) {
      fs::path file = source / "Ordner0" / ("neu" + std::to_string(i) + ".jpg");
      fs::copy_file(camera[static_cast<std::size_t>(i) % camera.size()], file);
      namespace fw = lumora::import::folder_watch;
      (void)fw::update_file_in_collection(*state, lumora::catalog_cache_id(db), file.string(),
                                          fw::stamp(file.string()), stop, std::nullopt);
    }
  }

  std::printf(
      "write-lock holds%s (goal: longest under 250 ms per job)\n",
      catalogue_size > 0 ? (" on a catalogue of " + std::to_string(catalogue_size) + " items").c_str() : "");
  for (const auto& hold : lumora::db::write_lock_holds()) {
    std::printf("  %-20s longest %8.1f ms  mean %6.2f ms  %7lld holds  %s\n",
                hold.job.empty() ? "(commands)" : hold.job.c_str(), hold.longest_us / 1000.0,
                hold.holds ? hold.total_us / 1000.0 / static_cast<double>(hold.holds) : 0.0,
                static_cast<long long>(hold.holds),
                hold.job.empty() || hold.longest_us < 250'000 ? "ok" : "TOO LONG");
  }
  std::printf(
      "folder commands meanwhile: %d rounds of 3, %d failed%s, longest %.1f ms (goal: none failed, "
      "longest under 1,000 ms)\n",
      rounds.count, rounds.failed, rounds.failed ? (" (" + rounds.first_failure + ")").c_str() : "",
      rounds.longest_ms);
  std::error_code ec;
  fs::remove_all(work, ec);
  return rounds.failed ? 1 : 0;
}
