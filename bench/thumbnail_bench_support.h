// Shared pieces of the thumbnail benchmarks: camera-like 24-megapixel JPEGs (made once and kept in
// the temporary folder for later runs), and the raw tool, vipsthumbnail, run over the same files
// with a given number of parallel processes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "media/image_input.h"
#include "tool_timer.h"

namespace lumora::bench {

namespace fs = std::filesystem;
// `count` JPEGs of 6000 × 4000 pixels with camera-like content (smooth gradients under sensor noise,
// quality 92), each with its own noise; files already made by an earlier run are reused.
inline std::vector<std::string> camera_jpegs(std::size_t count) {
  fs::path folder = fs::temp_directory_path() / "lumora-bench-camera-jpegs";
  fs::create_directories(folder);
  media::ensure_image_library();
  std::vector<std::string> files;
  for (std::size_t i = 0; i < count; ++i) {
    fs::path file = folder / ("DSC_" + std::to_string(1000 + i) + ".jpg");
    if (!fs::exists(file)) {
      using vips::VImage;
      const int w = 6000, h = 4000;
      VImage xyz = VImage::xyz(w, h);
      VImage x = xyz.extract_band(0), y = xyz.extract_band(1);
      double phase = static_cast<double>(i) * 17.0;
      VImage r = ((x * (360.0 * 3 / w) + phase).sin() + 1) * 90 + y * (60.0 / h);
      VImage g = ((y * (360.0 * 2 / h) + phase).cos() + 1) * 80 + x * (70.0 / w);
      VImage b = (((x + y) * (360.0 * 5 / (w + h))).sin() + 1) * 100;
      VImage noise =
          VImage::gaussnoise(w, h, VImage::option()->set("sigma", 6.0)->set("seed", static_cast<int>(i)));
      VImage image = (r.bandjoin(g).bandjoin(b) + (noise - 128))
                         .cast(VIPS_FORMAT_UCHAR)
                         .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
      fs::path partial = file.string() + ".part.jpg";
      image.jpegsave(partial.c_str(), VImage::option()->set("Q", 92));
      fs::rename(partial, file);
    }
    files.push_back(file.string());
  }
  return files;
}

// Runs `vipsthumbnail -s <edge> -o <out>/%s.jpg[Q=<quality>]` over the files in `processes` parallel
// processes (files dealt out in turn); the wall time of the whole, or a negative number on failure.
inline double time_vipsthumbnail(const std::vector<std::string>& files, const fs::path& out, unsigned edge,
                                 int quality, unsigned processes) {
  fs::create_directories(out);
  std::string pattern = (out / "%s.jpg").string() + "[Q=" + std::to_string(quality) + "]";
  auto start = Clock::now();
  std::vector<pid_t> children;
  for (unsigned p = 0; p < processes; ++p) {
    std::vector<std::string> args = {"vipsthumbnail", "-s", std::to_string(edge), "-o", pattern};
    for (std::size_t i = p; i < files.size(); i += processes) args.push_back(files[i]);
    if (args.size() > 5) children.push_back(spawn_tool(args));
  }
  bool ok = true;
  for (pid_t pid : children) ok = wait_tool(pid) && ok;
  double took = seconds_since(start);
  return ok ? took : -1;
}

}  // namespace lumora::bench
