// The editor preparation and the availability poll against the bare work they stand for:
//
// 1. The worker on a 10-minute clip with sound (video probe, waveform, 15 filmstrip frames,
//    keyframe scan) against the same tool command lines run one after another under
//    "nice -n 19" with one thread. Goal: at most 1.15.
// 2. Availability over 5,000 packages for 200 ids, 50 of them complete: the first poll against
//    reading the same files raw (every package record, every required file of the matched
//    packages), goal at most 1.5; a repeat poll against the first, goal at most 0.2. The memory is
//    cleared before each first poll, outside its time.
//
// Alternating, median of 5 each. The clip is made on first use in the temporary folder and kept;
// the packages are made for each run. LUMORA_BENCH_SKIP_AVAILABILITY or LUMORA_BENCH_SKIP_WORKER
// leaves one half out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/database.h"
#include "catalog/sqlite.h"
#include "editor/package_check.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "editor/waveform_files.h"
#include "media/child_processes.h"
#include "tool_timer.h"
#include "video_edit/filmstrip.h"
#include "video_edit/keyframes.h"
#include "video_edit/preparation.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;
namespace data = editor::editor_data;

constexpr int kRounds = 5;

std::vector<std::string> niced(std::vector<std::string> args) {
  args.insert(args.begin(), {"/usr/bin/nice", "-n", "19"});
  return args;
}

// Seconds of the last run's parts: probe and waveform, frames, cut points.
double bare_parts[3];
double worker_parts[3];

void bare_preparation(const fs::path& clip, double duration) {
  auto start = Clock::now();
  std::vector<std::string> probe = {"ffprobe"};
  for (const auto& a : editor::video_edit::probe_arguments()) probe.push_back(a);
  probe.push_back(clip.string());
  run_tool(niced(probe));
  run_tool(niced({"ffmpeg", "-v",  "error",       "-nostdin", "-threads", "1",     "-filter_threads",
                  "1",      "-i",  clip.string(), "-map",     "0:a:0",    "-vn",   "-ac",
                  "1",      "-ar", "8000",        "-f",       "s16le",    "pipe:1"}));
  bare_parts[0] = seconds_since(start);
  start = Clock::now();
  for (std::size_t i = 0; i < editor::kFilmstripFrames; ++i) {
    run_tool(filmstrip_frame_line(clip, editor::filmstrip_frame_time(duration, i), 19));
  }
  bare_parts[1] = seconds_since(start);
  start = Clock::now();
  std::vector<std::string> scan = {"ffprobe"};
  for (const auto& a : video_edit::packet_arguments()) scan.push_back(a);
  scan.push_back(clip.string());
  run_tool(niced(scan));
  bare_parts[2] = seconds_since(start);
}

void worker_run(const fs::path& clip, const fs::path& root) {
  fs::remove_all(root);
  video_edit::filmstrip_cache().clear();
  video_edit::keyframe_cache().clear();
  video_edit::last_frame_record().clear();
  media::with_preparation_state([&](media::PreparationState& s) {
    s = media::PreparationState{};
    s.queue.push_back({clip.string(), root, std::nullopt});
    s.status.total = 1;
    s.status.running = true;
    s.run = std::make_shared<media::PreparationRun>();
  });
  const auto start = Clock::now();
  auto waveform_done = start, frames_done = start;
  video_edit::set_preparation_percent_observer([&](std::uint8_t percent) {
    if (percent == 80 && waveform_done == start) waveform_done = Clock::now();
    if (percent == 90) frames_done = Clock::now();
  });
  std::thread(video_edit::preparation_worker).join();
  video_edit::set_preparation_percent_observer(nullptr);
  using Seconds = std::chrono::duration<double>;
  worker_parts[0] = Seconds(waveform_done - start).count();
  worker_parts[1] = Seconds(frames_done - waveform_done).count();
  worker_parts[2] = seconds_since(frames_done);
  auto status = media::preparation_status_snapshot();
  if (status.failed != 0 || status.completed != 1) {
    std::fprintf(stderr, "preparation failed: %s\n", status.error.value_or("").c_str());
    std::exit(1);
  }
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a poll reads, read bare: every record, then the required files of the matched packages.
std::size_t raw_poll(const fs::path& root, const std::vector<fs::path>& required) {
  std::size_t bytes = 0;
  DIR* dir = ::opendir(root.c_str());
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    bytes += slurp(root / entry->d_name / "source.json").size();
  }
  ::closedir(dir);
  for (const auto& file : required) bytes += slurp(file).size();
  return bytes;
}

void availability(const fs::path& work) {
  fs::remove_all(work);
  fs::create_directories(work / "sources");
  const fs::path root = work / "editor-data";
  fs::path frame = work / "frame.jpg";
  run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=192x108",
            "-frames:v", "1", frame.string()});
  const std::string jpeg = slurp(frame);
  const editor::VideoEditInfo info{60.0, 25.0, 1280, 720, true, false, 0.0, std::nullopt, std::nullopt};
  const std::string record = editor::video_info_json(info);
  const std::string wave = data::encode_wave({std::vector<float>(data::kWavePeaks, 0.5f), 60.0});
  std::string cuts = "LMCUTS01";
  for (double v : {0.0, 30.0, 60.0}) cuts.append(reinterpret_cast<const char*>(&v), 8);

  auto db = std::move(open_database((work / "catalog.sqlite3").string())).value();
  db::execute(
      db, "CREATE TABLE assets(id INTEGER PRIMARY KEY, path TEXT, file_size INTEGER, modified_at INTEGER)");
  std::vector<std::int64_t> ids;
  std::vector<fs::path> required;
  db::execute(db, "BEGIN");
  for (int i = 0; i < 5000; ++i) {
    std::string path = (work / "sources" / ("clip" + std::to_string(i) + ".mp4")).string();
    std::ofstream(path) << "video " << i;
    auto store = std::move(data::Store::make(root, path)).value();
    (void)store.write(editor::kVideoInfoFileName, record);
    if (i % 25 == 0 && ids.size() < 200) {
      const bool complete = i % 100 == 0;  // every fourth of the asked ones
      if (complete) {
        (void)store.write("waveform.bin", wave);
        (void)store.write("cutpoints.bin", cuts);
        for (std::size_t f = 0; f < editor::kFilmstripFrames; ++f)
          (void)store.write(data::Store::frame_name(editor::filmstrip_frame_time(60.0, f)), jpeg);
        for (const char* name : {"video-info.json", "cutpoints.bin", "waveform.bin"})
          required.push_back(store.folder() / name);
        for (std::size_t f = 0; f < editor::kFilmstripFrames; ++f)
          required.push_back(store.folder() / data::Store::frame_name(editor::filmstrip_frame_time(60.0, f)));
      } else {
        required.push_back(store.folder() / "video-info.json");
      }
      struct stat st {};
      ::stat(path.c_str(), &st);
      db::execute(db, "INSERT INTO assets(path, file_size, modified_at) VALUES(?1, ?2, ?3)", path,
                  static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec));
      ids.push_back(db.last_insert_rowid());
    }
  }
  db::execute(db, "COMMIT");

  std::size_t answered = 0;
  auto poll = [&] {
    auto found = data::availability(db, root, ids);
    if (!found) {
      std::fprintf(stderr, "availability failed: %s\n", found.error_message().c_str());
      std::exit(1);
    }
    answered = found->size();
  };
  // After a first poll the root's watch is set up off the poll's path; the page asks again 5 s
  // later, so each round lets the set-up end (untimed, its time printed) before the next step.
  auto settle = [] {
    const auto start = Clock::now();
    if (!editor::editor_data::wait_for_package_watches(std::chrono::seconds(60))) {
      std::fprintf(stderr, "the watch set-up did not end\n");
      std::exit(1);
    }
    return seconds_since(start);
  };
  std::vector<double> firsts, raws, colds, repeats, set_ups;
  bool watched = true;
  for (int round = 0; round < kRounds; ++round) {
    data::clear_completeness_memory();
    auto start = Clock::now();
    poll();
    firsts.push_back(seconds_since(start));
    settle();
    start = Clock::now();
    raw_poll(root, required);
    raws.push_back(seconds_since(start));
  }
  for (int round = 0; round < kRounds; ++round) {
    data::clear_completeness_memory();
    auto start = Clock::now();
    poll();
    colds.push_back(seconds_since(start));
    set_ups.push_back(settle());
    watched = watched && editor::editor_data::watching_packages(root);
    start = Clock::now();
    poll();
    repeats.push_back(seconds_since(start));
  }
  const double first = median(firsts), raw = median(raws), cold = median(colds), repeat = median(repeats);
  std::printf(
      "availability, first poll over 5,000 packages for %zu ids (%zu available): %.1f ms, raw reads %.1f ms; "
      "ratio %.2f (goal <= 1.5)\n",
      ids.size(), answered, first * 1e3, raw * 1e3, first / raw);
  std::printf(
      "availability, repeat poll: %.1f ms against a first poll of %.1f ms; ratio %.2f (goal <= 0.2); the "
      "watch "
      "set-up after a first poll ended %.1f ms after it (off the poll's path)%s\n",
      repeat * 1e3, cold * 1e3, repeat / cold, median(set_ups) * 1e3,
      watched ? "" : "; the root was NOT watched");
  fs::remove_all(work);
}

}  // namespace

int main() {
  if (!std::freopen("/dev/null", "r", stdin)) return 1;
  fs::path tmp = fs::temp_directory_path();
  if (!std::getenv("LUMORA_BENCH_SKIP_AVAILABILITY")) availability(tmp / "lumora-bench-availability");
  if (std::getenv("LUMORA_BENCH_SKIP_WORKER")) return 0;
  const fs::path clip = ten_minute_clip();
  if (clip.empty()) {
    std::fprintf(stderr, "the clip could not be made\n");
    return 1;
  }

  auto info = editor::video_edit::probe_info_with_cancel(clip.string(), nullptr);
  if (!info) return 1;
  const fs::path root = tmp / "lumora-bench-preparation-root";
  const char* rounds_env = std::getenv("LUMORA_BENCH_ROUNDS");
  const int rounds = rounds_env && std::atoi(rounds_env) > 0 ? std::atoi(rounds_env) : kRounds;
  auto [ours, bare] = alternate(
      rounds, [&] { worker_run(clip, root); }, [&] { bare_preparation(clip, info->duration); });
  std::printf(
      "preparation of a 10-minute clip: worker %.2f s, bare tool lines %.2f s; ratio %.3f (goal <= 1.15)\n",
      ours, bare, ours / bare);
  std::printf(
      "  last round, worker / bare: probe and waveform %.2f / %.2f s, 15 frames %.2f / %.2f s, cut points "
      "%.2f / %.2f s\n",
      worker_parts[0], bare_parts[0], worker_parts[1], bare_parts[1], worker_parts[2], bare_parts[2]);
  fs::remove_all(root);
  return 0;
}
