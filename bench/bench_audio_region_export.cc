// The audio region export against the raw ffmpeg command lines doing the same cuts, on a FLAC made on
// first use (2 hours of stereo noise; `--minutes N` makes a shorter one):
//
// 1. three copied regions of 10 minutes through write_audio_region_with_duration vs the bare lines,
//    and the whole export_audio_regions (duration, reservation, cataloguing) vs the same lines;
// 2. one re-encoded 10-minute region late in the track, likewise.
//
// Alternating, median of 5 each; prints the ratios (ours / bare; goals 1.05 for writing, 1.2 for the job)
// and, from the job's timing record, what it runs beside the raw lines: a region is catalogued while
// the next one is written, so the source's duration probe before the first region and the last
// region's cataloguing (an ffprobe start each) are what the job adds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio_edit/region_export.h"
#include "audio_edit/region_writer.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "core/json.h"
#include "framework/headless_runtime.h"
#include "tool_timer.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

constexpr int kRounds = 5;

void remove_exports(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find("_B0") != std::string::npos) fs::remove(entry.path());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 120;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--minutes")) minutes = std::atoi(argv[i + 1]);
  }
  const fs::path cache = fs::temp_directory_path() / "lumora-bench-audio-regions";
  fs::create_directories(cache);
  const fs::path track = cache / ("lang-" + std::to_string(minutes) + "min.flac");
  if (!make_media_once(
          track, {"-f", "lavfi", "-i", "anoisesrc=amplitude=0.3:duration=" + std::to_string(minutes * 60),
                  "-ac", "2"})) {
    std::fprintf(stderr, "the track could not be made\n");
    return 1;
  }

  char pattern[] = "/tmp/lumora-bench-audio-regions-work-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  const fs::path music = work / "Musik";
  fs::create_directories(music);
  const fs::path source = music / "Konzert.flac";
  fs::copy_file(track, source);
  auto state = CatalogState::for_app_data_dir((work / "data").string());
  fs::create_directories(state->catalog_caches_dir);
  auto db = open_database(state->db_path).value();
  ensure_catalog_schema(db);
  db::execute(db, "INSERT INTO roots(path, display_name) VALUES(?1, 'Musik')", music.string());
  db::execute(db,
              "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
              "VALUES(?1, 'Konzert.flac', 'flac', 0, 0, 0)",
              source.string());
  const std::int64_t id = db.last_insert_rowid();
  framework::HeadlessRuntime app({(work / "data").string(), (work / "data").string(),
                                  (work / "data").string(), (work / "data").string()});

  const double total = minutes * 60.0, piece = std::min(600.0, total / 4);
  const std::vector<audio_edit::AudioRegion> copies = {{total * 0.1, total * 0.1 + piece, 1},
                                                       {total * 0.4, total * 0.4 + piece, 2},
                                                       {total * 0.7, total * 0.7 + piece, 3}};
  const std::vector<audio_edit::AudioRegion> encode = {{total - piece - 1, total - 1, 1}};

  for (bool reencode : {false, true}) {
    const auto& regions = reencode ? encode : copies;
    // Each line keeps its file until the round ends, as the export does: a file removed at once never
    // reaches the disk, which would flatter the bare side.
    auto bare = [&] {
      for (const auto& r : regions) {
        std::vector<std::string> line = {"ffmpeg"};
        const std::string out = (work / ("bare_B0" + std::to_string(r.number) + ".flac")).string();
        auto args =
            audio_edit::audio_region_arguments(source.string(), reencode, r.start, r.end - r.start, out);
        line.insert(line.end(), args.begin(), args.end());
        run_tool(line);
      }
      remove_exports(work);
    };
    std::vector<double> process_ms, outside_ms;
    auto writer = [&] {
      for (const auto& r : regions) {
        audio_edit::AudioWriteTimings timings;
        const auto began = Clock::now();
        const std::string out = (music / ("Konzert.w_B0" + std::to_string(r.number) + ".flac")).string();
        auto written = audio_edit::write_audio_region_with_duration(source.string(), reencode, out, true,
                                                                    timings, r.start, r.end, total);
        if (!written) {
          std::fprintf(stderr, "%s\n", written.error_message().c_str());
          std::exit(1);
        }
        process_ms.push_back(static_cast<double>(timings.process_ms));
        outside_ms.push_back(seconds_since(began) * 1000 - static_cast<double>(timings.process_ms));
      }
      remove_exports(music);
    };
    std::vector<double> source_probe_ms, reservation_ms, catalog_ms, after_last_write_ms;
    auto job = [&] {
      auto result = audio_edit::export_audio_regions(app, *state, id, regions, "bench", reencode);
      if (!result || result->error) {
        std::fprintf(stderr, "%s\n", result ? result->error->c_str() : result.error_message().c_str());
        std::exit(1);
      }
      // Where the job's time went beyond the tool runs, from its own timing record.
      std::ifstream record_file(fs::path(state->catalog_caches_dir) / "audio-export-last.json");
      const Json record = Json::parse(record_file);
      source_probe_ms.push_back(record["source_probe_ms"].get<double>());
      reservation_ms.push_back(record["reservation_ms"].get<double>());
      for (const auto& r : record["regions"]) catalog_ms.push_back(r["catalog_ms"].get<double>());
      const Json& last = record["regions"].back();
      after_last_write_ms.push_back(last["total_ms"].get<double>() -
                                    last["writing"]["process_ms"].get<double>() -
                                    last["writing"]["publish_ms"].get<double>());
      for (const auto& out : result->outputs) db::execute(db, "DELETE FROM assets WHERE id=?1", out.asset_id);
      remove_exports(music);
    };
    job();  // warms the page cache and the tools' libraries
    bare();
    const char* what = reencode ? "1 region re-encoded" : "3 regions copied";
    auto [w, wb] = alternate(kRounds, writer, bare);
    std::printf(
        "%-20s writing   %.3f s  raw lines %.3f s  ratio %.3f (goal <= 1.05); per region: ffmpeg run %.0f "
        "ms, "
        "the rest %.0f ms\n",
        what, w, wb, w / wb, median(process_ms), median(outside_ms));
    auto [j, jb] = alternate(kRounds, job, bare);
    std::printf("%-20s whole job %.3f s  raw lines %.3f s  ratio %.3f (goal <= 1.2)\n", what, j, jb, j / jb);
    std::printf(
        "%-20s medians: source probe %.0f ms, reservation %.0f ms, cataloguing of a region %.0f ms, the "
        "last region's cataloguing (nothing left to run beside it) %.0f ms\n",
        what, median(source_probe_ms), median(reservation_ms), median(catalog_ms),
        median(after_last_write_ms));
  }
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
