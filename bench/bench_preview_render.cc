// Thumbnails of camera JPEGs: render_preview_image on all cores against vipsthumbnail with the same
// number of parallel processes over the same 40 files of 24 megapixels, both at 640 px and quality
// 82. Printed as a throughput ratio (ours / the raw tool; goal at least 0.8), best of three
// interleaved rounds each.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "media/preview_render.h"
#include "thumbnail_bench_support.h"

namespace {

using namespace lumora;
using namespace lumora::bench;

double time_ours(const std::vector<std::string>& files, const fs::path& out, unsigned threads) {
  fs::create_directories(out);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto start = Clock::now();
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        auto rendered = media::render_preview_image(files[i], (out / (std::to_string(i) + ".jpg")).string(),
                                                    640, 82, nullptr);
        if (!rendered) {
          std::fprintf(stderr, "%s: %s\n", files[i].c_str(), rendered.error_message().c_str());
          failed = true;
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  double took = seconds_since(start);
  return failed ? -1 : took;
}

}  // namespace

int main() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  auto files = camera_jpegs(40);
  char pattern[] = "/tmp/lumora-bench-render-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  fs::path work = pattern;
  double ours = 1e9, raw = 1e9;
  for (int round = 0; round < 3; ++round) {
    double r = time_vipsthumbnail(files, work / ("raw" + std::to_string(round)), 640, 82, cores);
    double o = time_ours(files, work / ("ours" + std::to_string(round)), cores);
    if (r < 0 || o < 0) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    raw = std::min(raw, r);
    ours = std::min(ours, o);
  }
  std::printf(
      "40 JPEGs of 24 MP to 640 px on %u cores: render_preview_image %.2f s (%.1f files/s), "
      "vipsthumbnail %.2f s (%.1f files/s), throughput ratio ours/raw %.2f (goal: at least 0.8)\n",
      cores, ours, 40 / ours, raw, 40 / raw, raw / ours);
  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
