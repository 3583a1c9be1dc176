// The cost of our child-process layer around ffprobe, against the strongest plain way to do the
// same work: posix_spawn of the same ffprobe command with both output streams on pipes, read to
// their ends with poll on the calling thread, then waitpid.
//
// Measured: read_media_metadata (tool lookup, the guarded runner, parsing), run_command alone, and
// the way the layer used to wait for a child (a status query every 50 ms) so the gain of waiting on
// the child's pidfd shows beside it; and the bare spawn cost with /bin/true. The console table comes
// from Google Benchmark; the ratios come from an interleaved pass (one of each in turn, medians),
// which a busy machine disturbs far less than back-to-back series.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media/probes.h"
#include "platform/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string& song() {
  static std::string path = [] {
    fs::path d = fs::temp_directory_path() / "lumora-bench-media";
    fs::create_directories(d);
    lumora::platform::Command make("/usr/bin/ffmpeg");
    make.add_args({"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=3", "-metadata",
                   "artist=Bench", "-c:a", "libmp3lame", (d / "song.mp3").string()});
    if (!lumora::platform::run_command(make).succeeded()) std::abort();
    return (d / "song.mp3").string();
  }();
  return path;
}

std::vector<std::string> probe_argv() {
  return {"/usr/bin/ffprobe",
          "-v",
          "error",
          "-show_entries",
          "format=duration:format_tags=artist,album,title,album_artist,track,disc,date,year,genre,"
          "composer,comment",
          "-of",
          "default=noprint_wrappers=1",
          song()};
}

// Starts argv bare with stdout and stderr on pipes, reads both to their ends, waits. Returns the
// bytes read so the work cannot be skipped.
std::size_t spawn_bare_reading(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  pid_t pid;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  std::size_t total = 0;
  if (rc == 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[8192];
    while (open_count > 0) {
      if (poll(fds, 2, -1) < 0) break;
      for (auto& f : fds) {
        if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = read(f.fd, buffer, sizeof buffer);
        if (n > 0) {
          total += static_cast<std::size_t>(n);
        } else {
          f.fd = -1;
          --open_count;
        }
      }
    }
    int status;
    waitpid(pid, &status, 0);
  }
  close(out[0]);
  close(err[0]);
  return total;
}

lumora::platform::Command probe_command() {
  auto argv = probe_argv();
  lumora::platform::Command c(argv[0]);
  c.args.assign(argv.begin() + 1, argv.end());
  c.stdout_mode = lumora::platform::Stdio::Pipe;
  c.stderr_mode = lumora::platform::Stdio::Pipe;
  return c;
}

std::size_t run_command_probe() {
  auto run = lumora::platform::run_command(probe_command());
  return run.out.size() + run.err.size();
}

// The former wait of the layer: a status query, then 50 ms of sleep, until the child has ended.
std::size_t sleep_polled_probe() {
  auto started = lumora::platform::spawn(probe_command());
  if (!started) std::abort();
  auto out = lumora::platform::draining_pipe_reader(started->take_stdout());
  auto err = lumora::platform::draining_pipe_reader(started->take_stderr());
  for (;;) {
    auto status = started->try_wait();
    if (!status || *status) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  started->kill_and_reap();
  return out.join()->size() + err.join()->size();
}

std::size_t read_metadata_probe() { return lumora::media::read_media_metadata(song()).artist ? 1 : 0; }

std::size_t bare_true() {
  static const std::vector<std::string> argv = {"/bin/true"};
  return spawn_bare_reading(argv);
}

std::size_t run_command_true() {
  lumora::platform::Command c("/bin/true");
  c.stdout_mode = lumora::platform::Stdio::Pipe;
  c.stderr_mode = lumora::platform::Stdio::Pipe;
  return lumora::platform::run_command(c).out.size();
}

void BM_RawFfprobeReadingPipes(benchmark::State& state) {
  auto argv = probe_argv();
  for (auto _ : state) benchmark::DoNotOptimize(spawn_bare_reading(argv));
}
BENCHMARK(BM_RawFfprobeReadingPipes)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ReadMediaMetadata(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_metadata_probe());
}
BENCHMARK(BM_ReadMediaMetadata)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RunCommandFfprobe(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(run_command_probe());
}
BENCHMARK(BM_RunCommandFfprobe)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FormerSleepPolledFfprobe(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sleep_polled_probe());
}
BENCHMARK(BM_FormerSleepPolledFfprobe)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RawTrueReadingPipes(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare_true());
}
BENCHMARK(BM_RawTrueReadingPipes)->Unit(benchmark::kMicrosecond);

void BM_RunCommandTrue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(run_command_true());
}
BENCHMARK(BM_RunCommandTrue)->Unit(benchmark::kMicrosecond);

// Runs the variants in turn `rounds` times and gives each one's median time in seconds.
std::vector<double> interleaved_medians(const std::vector<std::function<std::size_t()>>& variants,
                                        int rounds) {
  std::vector<std::vector<double>> times(variants.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t v = 0; v < variants.size(); ++v) {
      auto start = Clock::now();
      benchmark::DoNotOptimize(variants[v]());
      times[v].push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
  }
  std::vector<double> medians;
  for (auto& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  auto raw_argv = probe_argv();
  auto probes = interleaved_medians({[&] { return spawn_bare_reading(raw_argv); }, read_metadata_probe,
                                     run_command_probe, sleep_polled_probe},
                                    40);
  std::printf("interleaved medians of 40 (ffprobe reading its pipes, bare: %.2f ms)\n", probes[0] * 1e3);
  std::printf("read_media_metadata / bare ffprobe reading pipes = %.3f\n", probes[1] / probes[0]);
  std::printf("run_command ffprobe / bare ffprobe reading pipes = %.3f\n", probes[2] / probes[0]);
  std::printf("former 50 ms status polling / bare ffprobe reading pipes = %.3f\n", probes[3] / probes[0]);
  auto spawns = interleaved_medians({bare_true, run_command_true}, 400);
  std::printf("run_command /bin/true / bare posix_spawn reading pipes = %.3f (bare: %.0f us)\n",
              spawns[1] / spawns[0], spawns[0] * 1e6);
  return 0;
}
