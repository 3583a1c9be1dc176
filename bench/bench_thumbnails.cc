// The thumbnail backfill of a fresh catalogue of 200 camera JPEGs of 24 megapixels against
// vipsthumbnail over the same files with as many parallel processes as the runner has workers, in
// one run (best of two interleaved rounds each; ratio ours / raw tool in throughput, goal at least
// 0.8). Then the runner's throughput per kind of file: JPEG, HEIC, PNG, 1080p video, MP3 with cover.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "core/uuid.h"
#include "framework/headless_runtime.h"
#include "media/heic_decode.h"
#include "media/thumbnail_backfill.h"
#include "media/thumbnail_jobs.h"
#include "thumbnail_bench_support.h"

namespace {

using namespace lumora;
using namespace lumora::bench;

// A fresh catalogue in `dir` with one asset row per file.
struct Catalog {
  Catalog(const fs::path& dir, const std::vector<std::string>& files)
      : state((fs::create_directories(dir), CatalogState::for_app_data_dir(dir.string()))),
        app(runtime::AppPaths{dir.string(), dir.string(), dir.string(), dir.string()}) {
    auto db = std::move(open_database(state->db_path)).value();
    ensure_catalog_schema(db);
    db::Transaction t(db);
    for (const auto& file : files) {
      db::execute(
          db,
          "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at, asset_uuid) "
          "VALUES(?1, ?2, ?3, 1, 1, 0, ?4)",
          file, fs::path(file).filename().string(), fs::path(file).extension().string().substr(1),
          new_uuid_string());
    }
    t.commit();
  }
  std::vector<media::ThumbnailJob> jobs() {
    auto db = std::move(open_database(state->db_path)).value();
    auto dirs = catalog_cache_dirs(*state, db).value();
    std::vector<media::ThumbnailJob> out;
    db::Statement s(db, "SELECT id, path, asset_uuid FROM assets ORDER BY id");
    while (s.step())
      out.push_back({s.text(1), dirs.thumbnails + "/" + s.text(2) + ".jpg", s.int64(0), false});
    return out;
  }
  std::shared_ptr<CatalogState> state;
  framework::HeadlessRuntime app;
};

double time_backfill(const fs::path& dir, const std::vector<std::string>& files) {
  Catalog catalog(dir, files);
  catalog.state->thumbnail_progress.update([](ImportProgress& p) { p.running = true; });
  auto start = Clock::now();
  auto pass = media::run_thumbnail_backfill(catalog.app, *catalog.state);
  double took = seconds_since(start);
  auto end = catalog.state->thumbnail_progress.snapshot();
  if (!pass || end.imported != files.size()) {
    std::fprintf(stderr, "backfill: %s\n", pass ? end.message.c_str() : pass.error_message().c_str());
    return -1;
  }
  return took;
}

struct KindRate {
  double files_per_second = -1;
  std::uint64_t failed = 0;
  std::string message;
};

// Files per second of the runner over `files` in a fresh catalogue. Files that fail (a decode over
// its time limit on a busy machine) are counted apart, so one slow file does not hide the rate.
KindRate runner_rate(const fs::path& dir, const std::vector<std::string>& files) {
  Catalog catalog(dir, files);
  auto db = std::move(open_database(catalog.state->db_path)).value();
  auto start = Clock::now();
  auto run = media::run_thumbnail_jobs(catalog.app, db, *catalog.state, catalog.state->thumbnail_progress,
                                       catalog.state->thumbnail_cancel, catalog.jobs(),
                                       media::kBackfillThumbnailLabel, media::kBackfillThumbnailFinalLabel);
  double took = seconds_since(start);
  auto end = catalog.state->thumbnail_progress.snapshot();
  if (!run) return {-1, 0, run.error_message()};
  return {end.imported / took, files.size() - end.imported, end.message};
}

// `count` copies of one generated file under distinct names (their own contents are not the point).
std::vector<std::string> copies(const fs::path& folder, const std::string& seed, const std::string& ext,
                                std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    fs::path to = folder / ("f" + std::to_string(i) + ext);
    fs::copy_file(seed, to, fs::copy_options::overwrite_existing);
    out.push_back(to.string());
  }
  return out;
}

}  // namespace

int main() {
  media::set_heic_child_executable(
      (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "lumora").string());
  unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  auto files = camera_jpegs(200);
  char pattern[] = "/tmp/lumora-bench-thumbnails-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path work = pattern;

  double ours = 1e9, raw = 1e9;
  for (int round = 0; round < 2; ++round) {
    double r = time_vipsthumbnail(files, work / ("raw" + std::to_string(round)), 640, 82, workers);
    double o = time_backfill(work / ("catalog" + std::to_string(round)), files);
    if (r < 0 || o < 0) return 1;
    raw = std::min(raw, r);
    ours = std::min(ours, o);
  }
  std::printf(
      "backfill of 200 JPEGs of 24 MP, fresh catalogue, %u workers: %.2f s (%.1f files/s); vipsthumbnail in "
      "%u processes %.2f s (%.1f files/s); throughput ratio ours/raw %.2f (goal: at least 0.8)\n",
      workers, ours, 200 / ours, workers, raw, 200 / raw, raw / ours);

  // Per kind: 32 files each (copies of one generated file).
  fs::path seeds = work / "seeds";
  fs::create_directories(seeds);
  std::string jpeg12 = (seeds / "seed.jpg").string();
  run_tool({"vips", "copy", files[0], jpeg12});
  std::string heic = (seeds / "seed.heic").string();
  std::string png = (seeds / "seed.png").string();
  std::string video = (seeds / "seed.mp4").string();
  std::string song = (seeds / "seed.mp3").string();
  std::string cover = (seeds / "cover.jpg").string();
  bool made = run_tool({"heif-enc", "-q", "80", "-o", heic, jpeg12}) &&
              run_tool({"vips", "copy", files[1], png}) &&
              run_tool({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:d=10:r=30",
                        "-c:v", "libx264", "-pix_fmt", "yuv420p", video}) &&
              run_tool({"vips", "thumbnail", files[2], cover, "1000"}) &&
              run_tool({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "sine=d=30", "-i", cover, "-map",
                        "0", "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic", song});
  if (!made) {
    std::fprintf(stderr, "the seed files could not be made\n");
    return 1;
  }
  const std::pair<const char*, std::pair<std::string, std::string>> kinds[] = {
      {"JPEG 24 MP", {files[0], ".jpg"}},
      {"HEIC 24 MP", {heic, ".heic"}},
      {"PNG 24 MP", {png, ".png"}},
      {"1080p video", {video, ".mp4"}},
      {"MP3 with cover", {song, ".mp3"}}};
  for (const auto& [label, seed] : kinds) {
    fs::path folder = work / ("kind-" + seed.second.substr(1));
    fs::create_directories(folder);
    auto rate = runner_rate(folder / "catalog", copies(folder, seed.first, seed.second, 32));
    if (rate.files_per_second < 0) {
      std::printf("  %-15s failed: %s\n", label, rate.message.c_str());
    } else if (rate.failed > 0) {
      std::printf("  %-15s %6.1f files/s (%llu of 32 failed: %s)\n", label, rate.files_per_second,
                  static_cast<unsigned long long>(rate.failed), rate.message.c_str());
    } else {
      std::printf("  %-15s %6.1f files/s\n", label, rate.files_per_second);
    }
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
