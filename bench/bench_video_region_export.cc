// The video region export against the raw ffmpeg command lines doing the same cuts, on a high-bitrate
// clip made on first use (about 2 GB: 7 minutes of 1280×720 at 40 Mbit/s; `--minutes N` makes a
// shorter one, `--seconds S` sets the region length, default 60).
//
// 1. writing: two copied regions through write_region_with_command vs the two bare ffmpeg lines;
// 2. the whole job: export_video_regions (plan, reservation, writing, cataloguing with thumbnails)
//    vs the same two lines;
// 3. one "standard" re-encode of a region through the writer vs its bare line.
//
// Between 2 and 3 the floors of the whole job: an ffprobe start, the one probe and the preview frame
// of a written region, one bare copy, and the whole-job ratio they leave reachable.
//
// Alternating, median of 5 each; prints the ratios (ours / bare; goals 1.05, 1.3 and 1.03).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/schema.h"
#include "framework/headless_runtime.h"
#include "media/video_conversion.h"
#include "tool_timer.h"
#include "video_edit/region_export.h"
#include "video_edit/region_writer.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

constexpr int kRounds = 5;

void check(const Status& status) {
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error_message().c_str());
    std::exit(1);
  }
}

// The bare line of one region: the same words the writer passes, to a plain output name.
std::vector<std::string> bare_line(const std::string& source, double start, double end, bool reencode,
                                   const std::string& output) {
  auto args =
      video_edit::video_region_arguments(source, start, end, reencode, "standard", std::nullopt, output);
  check(args.ok() ? success() : Status(args.error()));
  std::vector<std::string> line = {"ffmpeg"};
  line.insert(line.end(), args->begin(), args->end());
  return line;
}

void remove_exports(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find("_B0") != std::string::npos) fs::remove(entry.path());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 7;
  double seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--minutes")) minutes = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
  }
  const fs::path cache = fs::temp_directory_path() / "lumora-bench-video-regions";
  fs::create_directories(cache);
  const fs::path clip = cache / ("clip-" + std::to_string(minutes) + "min.mp4");
  const std::string length = std::to_string(minutes * 60);
  if (!make_media_once(clip, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=" + length, "-f",
                              "lavfi", "-i", "sine=duration=" + length, "-c:v", "libx264", "-preset",
                              "ultrafast", "-b:v", "40M", "-g", "50", "-c:a", "aac", "-shortest"})) {
    std::fprintf(stderr, "the clip could not be made\n");
    return 1;
  }

  char pattern[] = "/tmp/lumora-bench-video-regions-work-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path work = pattern;
  const fs::path films = work / "Filme";
  fs::create_directories(films);
  const fs::path source = films / "Urlaub.mp4";
  fs::copy_file(clip, source);
  auto state = CatalogState::for_app_data_dir((work / "data").string());
  fs::create_directories(state->catalog_caches_dir);
  auto db = open_database(state->db_path).value();
  ensure_catalog_schema(db);
  db::execute(db, "INSERT INTO roots(path, display_name) VALUES(?1, 'Filme')", films.string());
  db::execute(db,
              "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
              "VALUES(?1, 'Urlaub.mp4', 'mp4', 0, 0, 0)",
              source.string());
  const std::int64_t id = db.last_insert_rowid();
  framework::HeadlessRuntime app({(work / "data").string(), (work / "data").string(),
                                  (work / "data").string(), (work / "data").string()});

  // Two regions on keyframes (every 2 s), so that the job's plan cuts exactly where the lines do.
  const double total = minutes * 60.0;
  const std::vector<audio_edit::AudioRegion> regions = {{total * 0.2, total * 0.2 + seconds, 1},
                                                        {total * 0.6, total * 0.6 + seconds, 2}};
  const fs::path bare_out = work / "bare.mp4";
  // Each line keeps its file until the round ends, as the export does: a file removed at once never
  // reaches the disk, which would flatter the bare side.
  auto bare_copy = [&] {
    for (const auto& r : regions) {
      run_tool(bare_line(source.string(), r.start, r.end, false,
                         (work / ("bare_B0" + std::to_string(r.number) + ".mp4")).string()));
    }
    remove_exports(work);
  };
  auto writer_copy = [&] {
    for (const auto& r : regions) {
      const fs::path out = films / ("Urlaub.writer_B0" + std::to_string(r.number) + ".mp4");
      check(video_edit::write_region_with_command(source.string(), out.string(), r.start, r.end, false,
                                                  "standard", std::nullopt));
    }
    remove_exports(films);
  };
  auto job = [&] {
    video_edit::VideoExportRequest request{id, regions, "bench", false, "standard", std::nullopt};
    auto result = video_edit::export_video_regions(app, *state, request);
    if (!result || result->error) {
      std::fprintf(stderr, "%s\n", result ? result->error->c_str() : result.error_message().c_str());
      std::exit(1);
    }
    for (const auto& out : result->outputs) db::execute(db, "DELETE FROM assets WHERE id=?1", out.asset_id);
    remove_exports(films);
  };

  job();  // warms the page cache, the tools' libraries and the video's package (info, cut points)
  bare_copy();
  auto [w, wb] = alternate(kRounds, writer_copy, bare_copy);
  std::printf(
      "copy, writing    write_region_with_command %.3f s  raw lines %.3f s  ratio %.3f (goal <= 1.05)\n", w,
      wb, w / wb);
  auto [j, jb] = alternate(kRounds, job, bare_copy);
  std::printf(
      "copy, whole job  export_video_regions      %.3f s  raw lines %.3f s  ratio %.3f (goal <= 1.3)\n", j,
      jb, j / jb);

  // The floors of the whole job: after the last region's copy its cataloguing still needs one tool
  // start for the facts (ffprobe) and one for the preview frame (ffmpeg), side by side; the region
  // before is catalogued while the last one is written.
  {
    const fs::path clip = work / "floor_B01.mp4";
    run_tool(bare_line(source.string(), regions[0].start, regions[0].end, false, clip.string()));
    std::vector<double> starts, probes, frames, copies;
    for (int i = 0; i < kRounds; ++i) {
      starts.push_back(time_tool({"ffprobe", "-version"}));
      probes.push_back(time_tool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "format=duration,format_name:format_tags:stream=codec_name,width,height",
                                  "-of", "json", clip.string()}));
      frames.push_back(time_tool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-ss", "3",
                                  "-i", clip.string(), "-frames:v", "1", "-vf", "scale=640:-2", "-q:v", "3",
                                  "-y", (work / "floor.jpg").string()}));
      const fs::path copy = work / "floor_B02.mp4";
      copies.push_back(
          time_tool(bare_line(source.string(), regions[1].start, regions[1].end, false, copy.string())));
      fs::remove(copy);
    }
    const double start = median(starts), probe = median(probes), frame = median(frames),
                 copy = median(copies);
    const double catalogue = std::max(probe, frame);
    std::printf(
        "floors           ffprobe start %.3f s  probe %.3f s  frame %.3f s  one copy %.3f s  reachable whole "
        "job ~%.2f\n",
        start, probe, frame, copy, (copy + std::max(copy, catalogue) + catalogue) / (2 * copy));
    fs::remove(clip);
    fs::remove(work / "floor.jpg");
  }

  const auto& r = regions[0];
  auto writer_encode = [&] {
    const fs::path out = films / "Urlaub.encode_B01.mp4";
    check(video_edit::write_region_with_command(source.string(), out.string(), r.start, r.end, true,
                                                "standard", std::nullopt));
    fs::remove(out);
  };
  auto bare_encode = [&] {
    run_tool(bare_line(source.string(), r.start, r.end, true, bare_out.string()));
    fs::remove(bare_out);
  };
  auto [e, eb] = alternate(kRounds, writer_encode, bare_encode);
  std::printf(
      "re-encode        write_region_with_command %.3f s  raw line  %.3f s  ratio %.3f (goal <= 1.03)\n", e,
      eb, e / eb);

  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
