// The loudness job on 100 generated 10 s MP3s, cold (nothing cached), with its workers, against
// `xargs -P4` running the same ffmpeg command line (nice 15, one thread) over the same files; then a
// warm rerun where the cache answers every track; then single 10-, 30- and 60-minute tracks against
// the limit they get (30 s plus a fifth of their duration) and the plain 30 s one.
// Rounds alternate; medians of three. Prints the throughput ratio (goal: at least 0.9) and the warm
// cost per track (goal: at most 5 ms).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio_analysis/loudness.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "framework/headless_runtime.h"
#include "media/media_tools.h"
#include "platform/background_jobs.h"
#include "tool_timer.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

// Also the count a finished job must report and the divisor for the warm cost per track.
constexpr int kTracks = 100;

// A generated MP3 kept in the system's temporary folder across runs.
bool make_track(const fs::path& path, int seconds, int seed) {
  // An existing file is taken as complete. That holds because the final name only appears through
  // the rename below, after ffmpeg has succeeded; an interrupted run leaves just the partial file,
  // which -y overwrites next time.
  if (fs::exists(path)) return true;
  // The name still ends in .mp3 because ffmpeg picks the container by the extension.
  fs::path partial = path.string() + ".part.mp3";
  // The seed varies both the noise and its level: 1 + seed % 8 gives amplitudes from 0.1 to 0.8,
  // so seed 9 gets 0.2.
  bool made = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "anoisesrc=color=pink:r=44100:amplitude=0." + std::to_string(1 + seed % 8) +
                            ":seed=" + std::to_string(seed) + ":duration=" + std::to_string(seconds),
                        "-ac", "2", "-b:a", "128k", partial.string()});
  if (made) fs::rename(partial, path);
  return made;
}

// Records the real size but fixed times, and returns the new row's id. The file must exist
// already, as file_size throws otherwise.
std::int64_t add_asset(db::Connection& db, const fs::path& path) {
  db::execute(db,
              "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
              "VALUES(?1, ?2, 'mp3', ?3, 1, 0)",
              path.string(), path.filename().string(), static_cast<std::int64_t>(fs::file_size(path)));
  return db.last_insert_rowid();
}

}  // namespace

int main(int argc, char** argv) {
  // "--short" leaves out the long tracks (several minutes each on a busy machine).
  bool long_tracks = !(argc > 1 && std::string(argv[1]) == "--short");
  // The tracks live apart from the work folder made below, so they survive its removal and later
  // runs skip the encoding.
  fs::path tracks = fs::temp_directory_path() / "lumora-bench-loudness";
  fs::create_directories(tracks);
  std::vector<fs::path> files;
  for (int i = 0; i < kTracks; ++i) {
    files.push_back(tracks / ("track" + std::to_string(i) + ".mp3"));
    if (!make_track(files.back(), 10, i)) {
      std::fprintf(stderr, "the tracks could not be made\n");
      return 1;
    }
  }
  char pattern[] = "/tmp/lumora-bench-loudness-run-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path work = pattern;
  fs::path list = work / "files.txt";
  {
    // The inner block closes the stream, so the list is fully on disk before xargs reads it.
    std::ofstream out(list);
    for (const auto& f : files) out << f.string() << "\n";
  }

  framework::HeadlessRuntime app({work.string(), work.string(), work.string(), work.string()});
  auto state = CatalogState::for_app_data_dir(work.string());
  auto db = std::move(open_database(state->db_path)).value();
  // The tables must exist before add_asset inserts into them.
  ensure_catalog_schema(db);
  std::vector<std::int64_t> ids;
  for (const auto& f : files) ids.push_back(add_asset(db, f));

  // Runs the job over all tracks and returns its seconds, or -1 when it could not start or did not
  // finish every track. A real duration is never negative, so callers test for took < 0.
  auto job = [&] {
    auto start = Clock::now();
    if (!audio_analysis::start_loudness_analysis(app, state, ids).ok()) return -1.0;
    // The job works in the background, so the clock is read only after this wait. Should the hour
    // run out first, the count check below notices the tracks still lacking.
    platform::wait_for_background_jobs(std::chrono::hours(1));
    double took = seconds_since(start);
    ImportProgress end = state->loudness_progress.snapshot();
    // A job that left tracks out would look faster than it is, so a short count voids the run.
    if (end.imported != static_cast<std::uint64_t>(kTracks)) {
      std::fprintf(stderr, "the job ended with: %s\n", end.message.c_str());
      return -1.0;
    }
    return took;
  };
  // The bare line starts the program the media tools resolve, not simply the first ffmpeg in PATH.
  std::string ffmpeg = media::media_tool_command("ffmpeg").value().program;
  // xargs itself turns the two characters \n into a newline delimiter, so a path with spaces stays
  // one argument. With -I each line gets its own ffmpeg, and -P keeps up to four running at once.
  std::vector<std::string> bare_line = {"xargs",
                                        "-a",
                                        list.string(),
                                        "-d",
                                        "\\n",
                                        "-P",
                                        "4",
                                        "-I",
                                        "{}",
                                        "/usr/bin/nice",
                                        "-n",
                                        "15",
                                        ffmpeg,
                                        "-hide_banner",
                                        "-nostdin",
                                        "-threads",
                                        "1",
                                        "-i",
                                        "{}",
                                        "-vn",
                                        "-sn",
                                        "-dn",
                                        "-af",
                                        "loudnorm=I=-14:TP=-1:LRA=11:print_format=json",
                                        "-f",
                                        "null",
                                        "-"};

  std::vector<double> cold, bare, warm;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    if (!run_tool(bare_line)) return 1;
    bare.push_back(seconds_since(start));

    // Emptying the table makes the next job measure every track anew. The second job of the round
    // runs without this step and so finds the results just stored.
    db::execute(db, "DELETE FROM audio_loudness");
    double took = job();
    if (took < 0) return 1;
    cold.push_back(took);

    took = job();
    if (took < 0) return 1;
    warm.push_back(took);
  }
  // Both sides handle the same tracks, so the throughput ratio is the inverse of the time ratio:
  // 10 s for the job against 9 s for xargs gives 0.9.
  double ours = median_of(cold), plain = median_of(bare);
  std::printf(
      "%d cold 10 s MP3s, %u workers: job %.2f s, xargs -P4 %.2f s, throughput ratio job/xargs %.3f "
      "(goal: at least 0.9)\n",
      kTracks, audio_analysis::loudness_worker_count(), ours, plain, plain / ours);
  // The whole job's time is spread over the tracks, its start and the wait included: 0.4 s in all
  // is 4 ms each.
  std::printf("warm rerun, every track cached: %.2f ms per track (goal: at most 5 ms)\n",
              median_of(warm) * 1000 / kTracks);

  for (int minutes : {10, 30, 60}) {
    if (!long_tracks) break;
    fs::path path = tracks / ("long" + std::to_string(minutes) + ".mp3");
    if (!make_track(path, minutes * 60, minutes)) return 1;
    // Long tracks get rows of their own after the rounds and are not in ids, so they don't touch
    // the figures above.
    std::int64_t id = add_asset(db, path);
    auto start = Clock::now();
    auto measured = audio_analysis::loudness_for_asset(id, state->db_path, nullptr);
    double took = seconds_since(start);
    // By the rule at the top, 10 minutes allow 30 + 600 / 5 = 150 s, and 60 minutes 750 s. A
    // failed measurement prints its message and the loop goes on. The last column only compares
    // the time taken with 30 s.
    std::printf("%2d-min track: measured in %.1f s, limit %lld s (%s); the plain 30 s limit %s\n", minutes,
                took, static_cast<long long>(audio_analysis::loudness_time_limit_seconds(minutes * 60.0)),
                measured ? "measured" : measured.error_message().c_str(),
                took >= 30 ? "would have skipped it" : "would have held");
  }
  std::error_code ec;
  // The error_code form keeps a failed clean-up from throwing after the results are printed.
  fs::remove_all(work, ec);
  return 0;
}
