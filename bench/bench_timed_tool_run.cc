// The cost of the timed media-tool runner against the plain way of doing the same work.
//
// 1. A 30-minute lavfi decode to raw samples on standard output: through run_media_tool_timed with
//    a consumer that reads and discards, against the same command line started bare with its
//    standard output on /dev/null (no pipe, no reader at all). Alternating, median of 7 each.
// 2. 32 concurrent `ffprobe -version` runs, each on a thread of its own through the runner, against
//    a loop that starts all 32 bare (output on /dev/null) and then waits for each. Median of 7.
//
// Prints the two ratios (runner / plain); the goals are ≤ 1.03 and ≤ 1.2.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "media/timed_tool_run.h"
#include "tool_timer.h"

namespace {

using lumora::bench::Clock;
using lumora::bench::median;
using lumora::bench::seconds_since;

constexpr int kRounds = 7;
constexpr int kConcurrent = 32;

const std::vector<std::string> kDecode = {"/usr/bin/ffmpeg",
                                          "-nostdin",
                                          "-v",
                                          "error",
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          "sine=frequency=440:duration=1800",
                                          "-f",
                                          "s16le",
                                          "pipe:1"};
const std::vector<std::string> kVersion = {"/usr/bin/ffprobe", "-version"};

lumora::platform::Command command_of(const std::vector<std::string>& argv) {
  lumora::platform::Command c(argv[0]);
  c.args.assign(argv.begin() + 1, argv.end());
  return c;
}

lumora::Result<std::size_t> discard(lumora::platform::Fd out) {
  std::vector<char> buffer(1 << 16);
  std::size_t total = 0;
  for (;;) {
    ssize_t n = ::read(out.get(), buffer.data(), buffer.size());
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

bool through_runner(const std::vector<std::string>& argv) {
  auto result = lumora::media::run_media_tool_timed<std::size_t>(
      command_of(argv), lumora::media::kFixedToolBudget, nullptr,
      std::make_shared<lumora::media::DataClock>(), &discard);
  if (!result) std::fprintf(stderr, "runner: %s\n", result.error_message().c_str());
  return result.ok();
}

double decode_runner() {
  auto start = Clock::now();
  through_runner(kDecode);
  return seconds_since(start);
}

double decode_plain() { return lumora::bench::time_tool(kDecode); }

double versions_runner() {
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < kConcurrent; ++i) threads.emplace_back([] { through_runner(kVersion); });
  for (auto& t : threads) t.join();
  return seconds_since(start);
}

double versions_plain() {
  auto start = Clock::now();
  std::vector<pid_t> pids;
  for (int i = 0; i < kConcurrent; ++i) pids.push_back(lumora::bench::spawn_tool(kVersion));
  for (pid_t pid : pids) lumora::bench::wait_tool(pid);
  return seconds_since(start);
}

void compare(const char* name, double (*ours)(), double (*plain)(), double goal) {
  ours();  // warm the page cache and the tool's libraries
  plain();
  std::vector<double> a, b;
  for (int i = 0; i < kRounds; ++i) {
    a.push_back(ours());
    b.push_back(plain());
  }
  double ratio = median(a) / median(b);
  std::printf("%-40s runner %.3f s  plain %.3f s  ratio %.3f (goal <= %.2f)\n", name, median(a), median(b),
              ratio, goal);
}

}  // namespace

int main() {
  compare("30-min decode, stdout consumed", &decode_runner, &decode_plain, 1.03);
  compare("32 concurrent ffprobe -version", &versions_runner, &versions_plain, 1.2);
  return 0;
}
