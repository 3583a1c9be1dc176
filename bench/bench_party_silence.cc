// Per-track cost of the party-silence analysis on 50 generated 4-minute MP3s against the same ffprobe
// and ffmpeg command lines run bare one after another (the duration, the head and the tail window),
// and of a rerun answered by the cache. Rounds alternate; medians of five. Prints the ratio (goal: at
// most 1.1) and the cached cost per track (goal: at most 5 ms).
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "audio_analysis/party_silence.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "media/media_tools.h"
#include "tool_timer.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

// Divides each round's total into a per-track figure, so a change here shifts the sample size but
// not the unit of the results.
constexpr int kTracks = 50;
// The length each track is padded to. The tail scan below starts at a written-out 228.000, which
// is 240 - 12, so both have to change together.
constexpr double kSeconds = 240;

}  // namespace

int main() {
  fs::path tracks = fs::temp_directory_path() / "lumora-bench-party-silence";
  fs::create_directories(tracks);
  std::vector<fs::path> files;
  for (int i = 0; i < kTracks; ++i) {
    fs::path path = tracks / ("track" + std::to_string(i) + ".mp3");
    // Finished tracks stay in the temp directory and are reused by later runs. After a change to
    // the recipe below, the old files have to be deleted to take effect.
    if (!fs::exists(path)) {
      fs::path partial = path.string() + ".part.mp3";
      // Silent lead-in and tail of a few seconds each, different per track.
      std::string source = "sine=frequency=" + std::to_string(200 + 10 * i) +
                           ":duration=" + std::to_string(230 - i % 7) +
                           ",adelay=" + std::to_string(500 + 100 * i) +
                           ",apad=whole_dur=" + std::to_string(static_cast<int>(kSeconds));
      // Track 0 is a 230 s tone delayed by 500 ms: it ends at 230.5 s and leaves 9.5 s of silent
      // tail. Track 49 is delayed by 5400 ms, ends at 235.4 s and leaves 4.6 s.
      if (!run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", source, "-ac", "2",
                     "-b:a", "128k", partial.string()})) {
        std::fprintf(stderr, "the tracks could not be made\n");
        return 1;
      }
      // Renaming after ffmpeg has succeeded keeps an interrupted encode from passing the exists
      // check on the next run.
      fs::rename(partial, path);
    }
    files.push_back(path);
  }
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/lumora-bench-party-silence-run-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path work = pattern;
  auto state = CatalogState::for_app_data_dir(work.string());
  auto db = std::move(open_database(state->db_path)).value();
  ensure_catalog_schema(db);
  std::vector<std::int64_t> ids;
  for (const auto& f : files) {
    // Size and modification time are the constant 1, not values read from the file.
    db::execute(db,
                "INSERT INTO assets(path, filename, extension, file_size, modified_at, imported_at) "
                "VALUES(?1, ?2, 'mp3', 1, 1, 0)",
                f.string(), f.filename().string());
    ids.push_back(db.last_insert_rowid());
  }
  // Both programs are looked up once, before the clock starts, so the bare rounds don't pay for
  // the lookup.
  std::string ffmpeg = media::media_tool_command("ffmpeg").value().program;
  std::string ffprobe = media::media_tool_command("ffprobe").value().program;
  // With -ss and -t ahead of -i, ffmpeg seeks in the input and reads just that window instead of
  // decoding all four minutes.
  auto scan = [&](const fs::path& f, const char* start, const char* length) {
    return run_tool({"/usr/bin/nice",
                     "-n",
                     "15",
                     ffmpeg,
                     "-hide_banner",
                     "-nostdin",
                     "-threads",
                     "1",
                     "-ss",
                     start,
                     "-t",
                     length,
                     "-i",
                     f.string(),
                     "-vn",
                     "-sn",
                     "-dn",
                     "-af",
                     "silencedetect=noise=-45dB:d=0.5",
                     "-f",
                     "null",
                     "-"});
  };

  std::vector<double> ours, bare, cached;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    for (const auto& f : files) {
      // Three processes in sequence per track, 150 in a round. The bare pass comes first, so the
      // files have already been read once when the analysis gets to them.
      if (!run_tool({ffprobe, "-v", "error", "-show_entries", "format=duration", "-of",
                     "default=noprint_wrappers=1:nokey=1", f.string()}) ||
          !scan(f, "0.000", "12.000") || !scan(f, "228.000", "12.000")) {
        return 1;
      }
    }
    bare.push_back(seconds_since(start) / kTracks);

    // Drops the stored results so that the next loop has to analyse again; otherwise rounds two to
    // five would time the cache. The clock restarts after the delete.
    db::execute(db, "DELETE FROM party_silence");
    start = Clock::now();
    for (auto id : ids) {
      auto values = audio_analysis::party_silence_for_asset(id, state->db_path, nullptr);
      if (!values) {
        std::fprintf(stderr, "%s\n", values.error_message().c_str());
        return 1;
      }
    }
    ours.push_back(seconds_since(start) / kTracks);

    // The same ids straight after the analysing loop, with nothing deleted in between, so these
    // calls find its results.
    start = Clock::now();
    for (auto id : ids) {
      if (!audio_analysis::party_silence_for_asset(id, state->db_path, nullptr)) return 1;
    }
    cached.push_back(seconds_since(start) / kTracks);
  }
  // The ratio divides the two medians; it is not the median of the per-round ratios.
  std::printf(
      "%d 4-min MP3s: party_silence %.1f ms per track, bare ffprobe + 2 ffmpeg scans %.1f ms, ratio "
      "ours/bare %.3f (goal: at most 1.1)\n",
      kTracks, median_of(ours) * 1000, median_of(bare) * 1000, median_of(ours) / median_of(bare));
  std::printf("cached rerun: %.2f ms per track (goal: at most 5 ms)\n", median_of(cached) * 1000);
  // With an error code, a failed cleanup doesn't throw after the results are printed. The
  // generated tracks lie outside this directory and survive.
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
