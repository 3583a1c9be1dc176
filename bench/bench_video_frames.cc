// The filmstrip and the frame step against the bare tool command lines they run:
//
// 1. Eight cold filmstrip frames of a 10-minute clip (no package, an empty memory list) against the
//    same eight ffmpeg command lines run one after another. Goal: at most 1.1.
// 2. A cold frame step (no window in memory) against its bare ffprobe window; the step also probes
//    the video first, so it is shown against the probe plus the window as well. Goal: 1.1.
//    Then a step outside the one window held of the file, which reuses that window's probe.
//
// Alternating, median of 5 each. The clip is made on first use in the temporary folder and kept.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/video_info.h"
#include "tool_timer.h"
#include "video_edit/filmstrip.h"
#include "video_edit/frame_step.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

constexpr int kRounds = 5;

// The filmstrip's ffmpeg runs under "nice -n 15" off the preparation worker; so does this one.
std::vector<std::string> bare_frame(const fs::path& clip, double t) {
  return filmstrip_frame_line(clip, t, 15);
}

std::vector<std::string> bare_window(const fs::path& clip, double t) {
  char window[96];
  std::snprintf(window, sizeof window, "%.9f%%%.9f", t - 3.0, t + 3.0);
  return {"ffprobe",       "-v",
          "error",         "-select_streams",
          "V:0",           "-read_intervals",
          window,          "-show_frames",
          "-show_entries", "frame=best_effort_timestamp_time",
          "-of",           "csv=p=0",
          clip.string()};
}

std::vector<std::string> bare_probe(const fs::path& clip) {
  std::vector<std::string> args = {"ffprobe"};
  const auto& probe = editor::video_edit::probe_arguments();
  args.insert(args.end(), probe.begin(), probe.end());
  args.push_back(clip.string());
  return args;
}

}  // namespace

int main() {
  if (!std::freopen("/dev/null", "r", stdin)) return 1;
  fs::path tmp = fs::temp_directory_path();
  const fs::path clip = ten_minute_clip();
  if (clip.empty()) {
    std::fprintf(stderr, "the clip could not be made\n");
    return 1;
  }
  fs::path root = tmp / "lumora-bench-video-frames-root";
  std::vector<double> times;
  for (int i = 0; i < 8; ++i) times.push_back((i + 0.25) * 600.0 / 8);

  // With a package (each frame written through a flushed file) and, to show what the writes cost,
  // without one.
  auto frames = [&](std::optional<fs::path> package_root) {
    fs::remove_all(root);
    video_edit::filmstrip_cache().clear();
    for (double t : times) {
      auto frame = video_edit::filmstrip_frame_stored(clip.string(), package_root, nullptr, t);
      if (!frame) {
        std::fprintf(stderr, "frame failed: %s\n", frame.error_message().c_str());
        std::exit(1);
      }
    }
  };
  auto bare_frames = [&] {
    for (double t : times) run_tool(bare_frame(clip, t));
  };
  auto [ours, bare] = alternate(
      kRounds, [&] { frames(root); }, bare_frames);
  std::printf("8 cold filmstrip frames: %.3f s, bare ffmpeg lines %.3f s; ratio %.3f (goal <= 1.1)\n", ours,
              bare, ours / bare);
  auto [unstored, bare_again] = alternate(
      kRounds, [&] { frames(std::nullopt); }, bare_frames);
  std::printf("  the same without a package: %.3f s, bare %.3f s; ratio %.3f\n", unstored, bare_again,
              unstored / bare_again);

  const double t = 300.02;
  auto [step, window] = alternate(
      kRounds,
      [&] {
        video_edit::frame_times_cache().clear();
        auto next = video_edit::step_time(clip.string(), 1, t);
        if (!next) {
          std::fprintf(stderr, "step failed: %s\n", next.error_message().c_str());
          std::exit(1);
        }
      },
      [&] { run_tool(bare_window(clip, t)); });
  auto [step_again, probe_and_window] = alternate(
      kRounds,
      [&] {
        video_edit::frame_times_cache().clear();
        (void)video_edit::step_time(clip.string(), 1, t);
      },
      [&] {
        run_tool(bare_probe(clip));
        run_tool(bare_window(clip, t));
      });
  std::printf(
      "cold frame step: %.3f s, bare ffprobe window %.3f s; ratio %.3f (goal <= 1.1); against the bare probe "
      "plus window (%.3f s): %.3f\n",
      step, window, step / window, probe_and_window, step_again / probe_and_window);

  // A step away from the one window held of the same file: only its own window is run.
  std::vector<double> beside, beside_bare;
  for (int i = 0; i < kRounds; ++i) {
    video_edit::frame_times_cache().clear();
    (void)video_edit::step_time(clip.string(), 1, 100.0);
    auto start = Clock::now();
    (void)video_edit::step_time(clip.string(), 1, t);
    beside.push_back(seconds_since(start));
    start = Clock::now();
    run_tool(bare_window(clip, t));
    beside_bare.push_back(seconds_since(start));
  }
  const double beside_median = median(beside), beside_bare_median = median(beside_bare);
  std::printf("frame step beside a window held of the file: %.3f s, bare ffprobe window %.3f s; ratio %.3f\n",
              beside_median, beside_bare_median, beside_median / beside_bare_median);
  fs::remove_all(root);
  return 0;
}
