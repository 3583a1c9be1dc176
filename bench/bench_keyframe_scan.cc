// The keyframe scan against the same ffprobe command line with its output sent to /dev/null, and
// `cat` of the file as the floor of the reading alone:
//
// 1. A 10-minute clip (25 fps, a keyframe every 2 s) and a high-bitrate clip of 2 GB (set
//    LUMORA_BENCH_BIG_BYTES for another size), each with a cold page cache (the file's pages dropped
//    before every run) and a warm one. Alternating, median of 5 each. Goal: at most 1.05.
// 2. The peak memory of a scan of 2,000,000 keyframes (a tool that prints them), in a child
//    process of its own.
//
// The clips are made on first use in the temporary folder and kept for later runs.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "media/media_tools.h"
#include "tool_timer.h"
#include "video_edit/keyframes.h"

namespace {

using namespace lumora;
using namespace lumora::bench;
namespace fs = std::filesystem;

constexpr int kRounds = 5;

void drop_cached_pages(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fdatasync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

void warm(const fs::path& file) { run_tool({"cat", file.string()}); }

std::vector<std::string> raw_scan(const fs::path& file) {
  std::vector<std::string> args = {"ffprobe"};
  const auto& packet = video_edit::packet_arguments();
  args.insert(args.end(), packet.begin(), packet.end());
  args.push_back(file.string());
  return args;
}

void compare(const char* what, const fs::path& file, double duration, bool cold) {
  std::vector<double> ours, raw, floor;
  std::size_t points = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto prepare = [&] { cold ? drop_cached_pages(file) : warm(file); };
    prepare();
    auto start = Clock::now();
    video_edit::keyframe_cache().clear();
    auto scanned = video_edit::scan_keyframes(duration, 0.0, file.string(), nullptr);
    ours.push_back(seconds_since(start));
    if (!scanned) {
      std::fprintf(stderr, "scan failed: %s\n", scanned.error_message().c_str());
      std::exit(1);
    }
    points = scanned->size();
    prepare();
    raw.push_back(time_tool(raw_scan(file)));
    prepare();
    floor.push_back(time_tool({"cat", file.string()}));
  }
  double o = median(ours), r = median(raw), f = median(floor);
  std::printf(
      "%-26s %s cache: scan %.3f s, raw ffprobe %.3f s, cat %.3f s; %zu cut points; ratio %.3f (goal <= "
      "1.05)\n",
      what, cold ? "cold" : "warm", o, r, f, points, o / r);
}

// The peak resident size of a scan of 2,000,000 keyframes, measured in a child of its own. Called
// before any thread starts: a child forked later could inherit a lock some thread held.
void peak_memory_of_a_large_scan(const fs::path& work) {
  fs::create_directories(work / "bin");
  fs::path tool = work / "bin" / "ffprobe";
  std::ofstream(tool)
      << "#!/bin/sh\nawk 'BEGIN { for (i = 0; i < 2000000; i++) printf \"%d.000000,K__\\n\", i }'\n";
  fs::permissions(tool, fs::perms::owner_all);
  fs::path video = work / "many.mp4";
  std::ofstream(video) << "x";
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    struct rusage before {};
    getrusage(RUSAGE_SELF, &before);
    media::set_configured_media_tool_folder((work / "bin").string());
    auto scanned = video_edit::scan_keyframes(3e6, 0.0, video.string(), nullptr);
    struct rusage after {};
    getrusage(RUSAGE_SELF, &after);
    std::printf(
        "scan of 2,000,000 keyframes: %s, %zu cut points, peak resident %.1f MiB (%.1f MiB at start)\n",
        scanned ? "done" : scanned.error_message().c_str(), scanned ? scanned->size() : 0,
        static_cast<double>(after.ru_maxrss) / 1024.0, static_cast<double>(before.ru_maxrss) / 1024.0);
    std::fflush(stdout);
    _exit(scanned ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main() {
  // A raw tool inherits standard input; one left open to a terminal or pipe slowed ffprobe by half,
  // while the scan's runner gives it nothing.
  if (!std::freopen("/dev/null", "r", stdin)) return 1;
  fs::path tmp = fs::temp_directory_path();
  // First, while this process has no other thread: the child is forked.
  peak_memory_of_a_large_scan(tmp / "lumora-bench-keyframes-tool");
  const fs::path clip = ten_minute_clip();
  fs::path big = tmp / "lumora-bench-keyframes-big.mkv";
  const char* big_bytes = std::getenv("LUMORA_BENCH_BIG_BYTES");
  const std::string size = big_bytes ? big_bytes : "2000000000";
  if (clip.empty() ||
      // Noise keeps a lossless encode near the raw picture size: a few hundred Mbit/s.
      !make_media_once(
          big, {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25:duration=3600,noise=alls=60:allf=t",
                "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "50", "-fs", size})) {
    std::fprintf(stderr, "the clips could not be made\n");
    return 1;
  }
  // The scan takes the duration from the package's record; here the probe's.
  auto probe_duration = [](const fs::path& file) {
    auto info = editor::video_edit::probe_info_with_cancel(file.string(), nullptr);
    if (!info) {
      std::fprintf(stderr, "probe failed: %s\n", info.error_message().c_str());
      std::exit(1);
    }
    return info->duration;
  };
  const double clip_duration = probe_duration(clip);
  const double big_duration = probe_duration(big);
  std::printf("clips: %s (%.0f s), %s (%.1f s, %ju bytes)\n", clip.c_str(), clip_duration, big.c_str(),
              big_duration, static_cast<std::uintmax_t>(fs::file_size(big)));
  for (bool cold : {true, false}) {
    compare("10-minute clip", clip, clip_duration, cold);
    compare("high-bitrate clip", big, big_duration, cold);
  }
  return 0;
}
