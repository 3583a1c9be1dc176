// The audio editor's ffmpeg runs against the same ffmpeg command lines run bare:
//
// 1. A whole-file waveform of a 2-hour FLAC (made on first use), with partial saves into a package
//    and every progress report written as its event text to a counting sink, against the same ffmpeg
//    command piped to /dev/null; alternating, median of 3 each. Goal: at most 1.2. Also printed: the
//    time per event and the cost of a run resumed from a partial state half way (against half a run).
// 2. The same on the preparation worker (nice 19, one thread) against the raw niced single-threaded
//    command. Goal: at most 1.2.
// 3. 30 listening samples at random positions of a 10-minute MP3 against the raw command for each.
//    Goal: at most 1.1.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "audio_edit/preview_samples.h"
#include "audio_edit/waveform.h"
#include "editor/waveform_files.h"
#include "media/child_processes.h"
#include "tool_timer.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

// What the command does with each report, without a window: the event's text, counted.
struct CountingSink {
  std::size_t events = 0;
  std::size_t bytes = 0;
  double seconds = 0;
  audio_edit::WaveformObserver observer() {
    return [this](const std::vector<float>& peaks, double duration, double fraction) {
      auto start = Clock::now();
      bytes += audio_edit::waveform_progress_json("bench", 1, duration, peaks, fraction).size();
      ++events;
      seconds += seconds_since(start);
    };
  }
};

std::vector<std::string> raw_waveform(const std::string& path, bool worker) {
  std::vector<std::string> args;
  if (worker) args = {"/usr/bin/nice", "-n", "19"};
  for (const char* a : {"ffmpeg", "-v", "error", "-nostdin"}) args.push_back(a);
  if (worker) args.insert(args.end(), {"-threads", "1", "-filter_threads", "1"});
  args.insert(args.end(),
              {"-i", path, "-map", "0:a:0", "-vn", "-ac", "1", "-ar", "8000", "-f", "s16le", "pipe:1"});
  return args;
}

}  // namespace

int main() {
  fs::path tmp = fs::temp_directory_path();
  fs::path flac = tmp / "lumora-bench-2h-sweep.flac";
  fs::path mp3 = tmp / "lumora-bench-10min.mp3";
  if (!make_media_once(
          flac, {"-f", "lavfi", "-i", "aevalsrc=0.6*sin(2*PI*(220+30*sin(0.05*t))*t):s=44100:d=7200", "-c:a",
                 "flac"}) ||
      !make_media_once(mp3, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=600", "-ac",
                             "2", "-c:a", "libmp3lame", "-b:a", "192k"})) {
    std::fprintf(stderr, "the sound files could not be made\n");
    return 1;
  }
  fs::path work = tmp / "lumora-bench-audio-waveform";
  fs::remove_all(work);
  auto store = std::move(editor::editor_data::Store::make(work / "editor-data", flac)).value();
  const double duration = 7200.0;

  // 1. The extraction with saves and events against bare ffmpeg.
  CountingSink sink;
  auto ours = [&] {
    fs::remove_all(store.folder());
    auto wave = audio_edit::waveform_slice(flac.string(), std::nullopt, std::nullopt, sink.observer(),
                                           nullptr, store, duration, 100);
    if (!wave.ok()) {
      std::fprintf(stderr, "%s\n", wave.error_message().c_str());
      std::abort();
    }
  };
  auto [extraction, bare] = alternate(3, ours, [&] {
    if (!run_tool(raw_waveform(flac.string(), false))) std::abort();
  });
  double per_event = sink.seconds / static_cast<double>(sink.events);

  // Resumed half way: the package holds the state of a run stopped at 50 %.
  std::vector<double> resumed;
  for (int i = 0; i < 3; ++i) {
    fs::remove_all(store.folder());
    std::vector<float> zeros(editor::editor_data::kWavePeaks, 0.0f);
    if (!editor::editor_data::save_partial_wave(store, 7200ull * 8000 / 2, zeros, duration).ok())
      std::abort();
    auto start = Clock::now();
    if (!audio_edit::waveform_slice(flac.string(), std::nullopt, std::nullopt, {}, nullptr, store, duration,
                                    100)
             .ok()) {
      std::abort();
    }
    resumed.push_back(seconds_since(start));
  }

  // 2. On the preparation worker.
  auto run = std::make_shared<media::PreparationRun>();
  media::with_preparation_state([&](media::PreparationState& s) { s.run = run; });
  auto [worker, bare_worker] = alternate(
      3,
      [&] {
        std::async(std::launch::async, [&] {
          media::set_preparation_worker_thread(true);
          ours();
        }).get();
      },
      [&] {
        if (!run_tool(raw_waveform(flac.string(), true))) std::abort();
      });

  // 3. Listening samples.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> position(0, 599);
  std::vector<double> times;
  for (int i = 0; i < 30; ++i) times.push_back(position(random));
  std::vector<double> sample_ours, sample_bare;
  for (double t : times) {
    auto start = Clock::now();
    if (!audio_edit::preview_samples(mp3.string(), t).ok()) std::abort();
    sample_ours.push_back(seconds_since(start));
    char at[32];
    std::snprintf(at, sizeof at, "%.6f", t);
    start = Clock::now();
    if (!run_tool({"ffmpeg", "-v",    "error", "-ss", at,  "-i",  mp3.string(), "-t",  "0.1",
                   "-map",   "0:a:0", "-vn",   "-ac", "2", "-ar", "48000",      "-af", "asetpts=PTS-STARTPTS",
                   "-f",     "s16le", "pipe:1"})) {
      std::abort();
    }
    sample_bare.push_back(seconds_since(start));
  }
  double samples = 0, samples_bare = 0;
  for (double s : sample_ours) samples += s;
  for (double s : sample_bare) samples_bare += s;

  std::printf(
      "2-hour FLAC waveform with saves and events: %.2f s, bare ffmpeg %.2f s, ratio ours/bare %.3f "
      "(goal <= 1.2)\n",
      extraction, bare, extraction / bare);
  std::printf(
      "  %zu events, %.2f ms each (%.0f KB of text each); resumed half way %.2f s = %.3f of a whole run\n",
      sink.events, per_event * 1e3, static_cast<double>(sink.bytes) / static_cast<double>(sink.events) / 1e3,
      median(resumed), median(resumed) / extraction);
  std::printf(
      "on the preparation worker (nice 19, one thread): %.2f s, bare %.2f s, ratio %.3f (goal <= 1.2)\n",
      worker, bare_worker, worker / bare_worker);
  std::printf("30 listening samples of a 10-min MP3: %.3f s, bare %.3f s, ratio %.3f (goal <= 1.1)\n",
              samples, samples_bare, samples / samples_bare);
  fs::remove_all(work);
  return 0;
}
