// Timing the raw tool a benchmark compares itself with.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumora::bench {

using Clock = std::chrono::steady_clock;

// The middle value of a few timings (the upper middle one of an even count).
inline double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts argv with standard output and error sent to /dev/null; the child's pid.
inline pid_t spawn_tool(const std::vector<std::string>& args) {
  std::fflush(stdout);  // a child must not write our buffered lines a second time
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for a child of spawn_tool; true when it exited with 0.
inline bool wait_tool(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) < 0) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool run_tool(const std::vector<std::string>& args) { return wait_tool(spawn_tool(args)); }

// The wall time of run_tool(args).
inline double time_tool(const std::vector<std::string>& args) {
  auto start = Clock::now();
  run_tool(args);
  return seconds_since(start);
}

// The middle value (the upper one of an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Makes `file` with ffmpeg from `recipe` (the arguments before the output) unless it is there. It is
// written under a partial name first, so an interrupted run leaves nothing to be taken for whole.
inline bool make_media_once(const std::filesystem::path& file, const std::vector<std::string>& recipe) {
  if (std::filesystem::exists(file)) return true;
  std::filesystem::path partial = file.string() + ".part" + file.extension().string();
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  args.insert(args.end(), recipe.begin(), recipe.end());
  args.push_back(partial.string());
  if (!run_tool(args)) return false;
  std::filesystem::rename(partial, file);
  return true;
}

// The 10-minute 1280 × 720 clip with sound (25 fps, a keyframe every 2 s) of the video benchmarks,
// made once in the temporary folder and shared by them; an empty path when it cannot be made.
inline std::filesystem::path ten_minute_clip() {
  std::filesystem::path clip = std::filesystem::temp_directory_path() / "lumora-bench-keyframes-10min.mp4";
  if (!make_media_once(clip, {"-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=1280x720:rate=25:duration=600",
                              "-f",
                              "lavfi",
                              "-i",
                              "sine=duration=600",
                              "-c:v",
                              "libx264",
                              "-preset",
                              "ultrafast",
                              "-g",
                              "50",
                              "-keyint_min",
                              "50",
                              "-sc_threshold",
                              "0",
                              "-c:a",
                              "aac",
                              "-shortest"}))
    return {};
  return clip;
}

// The bare ffmpeg line of one filmstrip frame at `seconds` under "/usr/bin/nice -n {nice}".
inline std::vector<std::string> filmstrip_frame_line(const std::filesystem::path& clip, double seconds,
                                                     int nice) {
  char seek[64];
  std::snprintf(seek, sizeof seek, "%.6f", seconds);
  return {"/usr/bin/nice",
          "-n",
          std::to_string(nice),
          "ffmpeg",
          "-v",
          "error",
          "-nostdin",
          "-threads",
          "1",
          "-ss",
          seek,
          "-i",
          clip.string(),
          "-map",
          "0:V:0",
          "-an",
          "-frames:v",
          "1",
          "-vf",
          "scale=192:108:force_original_aspect_ratio=decrease",
          "-fps_mode",
          "passthrough",
          "-threads",
          "1",
          "-f",
          "image2pipe",
          "-c:v",
          "mjpeg",
          "-pix_fmt",
          "yuvj420p",
          "pipe:1"};
}

// Runs `ours` and `bare` in turn `rounds` times: the median wall time of each. Alternating keeps a
// busy machine from favouring one side.
inline std::pair<double, double> alternate(int rounds, const std::function<void()>& ours,
                                           const std::function<void()>& bare) {
  std::vector<double> a, b;
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    ours();
    a.push_back(seconds_since(start));
    start = Clock::now();
    bare();
    b.push_back(seconds_since(start));
  }
  return {median(std::move(a)), median(std::move(b))};
}

}  // namespace lumora::bench
