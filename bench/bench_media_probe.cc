// The cost of our child-process layer around ffprobe: reading the tags of a generated MP3 through
// read_media_metadata against starting the same ffprobe command bare (posix_spawn, output to
// /dev/null, waitpid), and the spawn/supervise overhead for /bin/true. Printed as ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/probes.h"
#include "platform/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

fs::path fixture_dir() {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / "lumora-bench-media";
    fs::create_directories(d);
    lumora::platform::Command make("/usr/bin/ffmpeg");
    make.add_args({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=3", "-metadata",
                   "artist=Bench", "-c:a", "libmp3lame", (d / "song.mp3").string()});
    if (!lumora::platform::run_command(make).succeeded()) std::abort();
    return d;
  }();
  return dir;
}

// Starts argv bare and waits: what any caller pays at least.
void spawn_bare(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
    int status;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&fa);
}

std::vector<std::string> probe_argv(const std::string& file) {
  return {"/usr/bin/ffprobe",
          "-v",
          "error",
          "-show_entries",
          "format=duration:format_tags=artist,album,title,album_artist,track,disc,date,year,genre,"
          "composer,comment",
          "-of",
          "default=noprint_wrappers=1",
          file};
}

void BM_RawFfprobe(benchmark::State& state) {
  auto argv = probe_argv((fixture_dir() / "song.mp3").string());
  for (auto _ : state) spawn_bare(argv);
}
BENCHMARK(BM_RawFfprobe)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ReadMediaMetadata(benchmark::State& state) {
  std::string file = (fixture_dir() / "song.mp3").string();
  for (auto _ : state) benchmark::DoNotOptimize(lumora::media::read_media_metadata(file));
}
BENCHMARK(BM_ReadMediaMetadata)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RawTrue(benchmark::State& state) {
  for (auto _ : state) spawn_bare({"/bin/true"});
}
BENCHMARK(BM_RawTrue)->Unit(benchmark::kMicrosecond);

void BM_RunCommandTrue(benchmark::State& state) {
  lumora::platform::Command c("/bin/true");
  c.stdout_mode = lumora::platform::Stdio::Pipe;
  c.stderr_mode = lumora::platform::Stdio::Pipe;
  lumora::platform::RunOptions options;
  options.poll_interval = std::chrono::milliseconds(1);
  for (auto _ : state) benchmark::DoNotOptimize(lumora::platform::run_command(c, options));
}
BENCHMARK(BM_RunCommandTrue)->Unit(benchmark::kMicrosecond);

// Collects each benchmark's real time per iteration to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* ours, const char* raw) {
    auto a = reporter.times.find(ours), b = reporter.times.find(raw);
    if (a != reporter.times.end() && b != reporter.times.end() && b->second > 0) {
      std::printf("%s / %s = %.2f\n", ours, raw, a->second / b->second);
    }
  };
  ratio("BM_ReadMediaMetadata/iterations:10", "BM_RawFfprobe/iterations:10");
  ratio("BM_RunCommandTrue", "BM_RawTrue");
  return 0;
}
