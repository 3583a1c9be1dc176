// Pictures for the preview and hash tests, made with libvips (ImageMagick through it for BMP, PSD and
// PICT), heif-enc and ffmpeg in the test's own folder.
#pragma once

#include <gtest/gtest.h>
#include <vips/vips8>

#include <filesystem>
#include <string>
#include <vector>

#include "media/image_input.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::media::testing_support {

using vips::VImage;

// A w × h RGB image, blue, with a red top-left quadrant: shows where "up" and "left" went.
inline VImage quadrant_image(int w, int h) {
  ensure_image_library();
  VImage blue = VImage::black(w, h, VImage::option()->set("bands", 3)).linear({0, 0, 0}, {0, 0, 255});
  VImage image = blue.cast(VIPS_FORMAT_UCHAR).copy_memory();
  image.draw_rect({255, 0, 0}, 0, 0, w / 2, h / 2, VImage::option()->set("fill", true));
  return image;
}

inline VImage flat_image(int w, int h, std::vector<double> colour) {
  ensure_image_library();
  return VImage::black(w, h, VImage::option()->set("bands", static_cast<int>(colour.size())))
      .linear(std::vector<double>(colour.size(), 0), colour)
      .cast(VIPS_FORMAT_UCHAR);
}

// A smooth, photo-like picture (no flat areas, features at several scales).
inline VImage photo_like_image(int w, int h) {
  ensure_image_library();
  VImage xyz = VImage::xyz(w, h);
  VImage x = xyz.extract_band(0), y = xyz.extract_band(1);
  VImage r = ((x * (360.0 * 3 / w)).sin() + 1) * 100 + (y * (255.0 / h)) * 0.2;
  VImage g = ((y * (360.0 * 2 / h)).cos() + 1) * 90 + (x * (255.0 / w)) * 0.3;
  VImage b = (((x + y) * (360.0 * 5 / (w + h))).sin() + 1) * 110;
  return r.bandjoin(g)
      .bandjoin(b)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

inline void save(const VImage& image, const std::string& path, vips::VOption* options = nullptr) {
  image.write_to_file(path.c_str(), options);
}

// Saves through ImageMagick (BMP, PSD, PICT).
inline void save_with_magick(const VImage& image, const std::string& path, const char* format) {
  image.magicksave(path.c_str(), VImage::option()->set("format", format));
}

// The JPEG at `path`, decoded for checking.
inline VImage read_back(const std::string& path) {
  ensure_image_library();
  return VImage::new_from_file(path.c_str()).copy_memory();
}

// Mean colour of a region (default: the whole image).
inline std::vector<double> mean_colour(const VImage& image, int left = 0, int top = 0, int w = -1,
                                       int h = -1) {
  VImage area = image.extract_area(left, top, w < 0 ? image.width() : w, h < 0 ? image.height() : h);
  std::vector<double> out;
  for (int b = 0; b < area.bands(); ++b) out.push_back(area.extract_band(b).avg());
  return out;
}

// Rewrites the JPEG at `path` with `segments` right after its start-of-image marker.
inline void insert_after_start(const std::string& path, const std::string& segments) {
  auto bytes = platform::read_file(path).value();
  ASSERT_TRUE(platform::write_file_atomically(path, bytes.substr(0, 2) + segments + bytes.substr(2)).ok());
}

inline void run_tool(const std::string& program, const std::vector<std::string>& args) {
  platform::Command c(program);
  c.add_args(args);
  c.stderr_mode = platform::Stdio::Pipe;
  c.stdout_mode = platform::Stdio::Pipe;
  auto run = platform::run_command(c);
  ASSERT_TRUE(run.succeeded()) << program << ": " << run.error << run.err << run.out;
}

// The application executable beside the test binaries (build/lumora), which holds the HEIC child.
inline std::string lumora_executable() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "lumora").string();
}

}  // namespace lumora::media::testing_support
