// The JPEG check of filmstrip frames and package validation: whatever bytes a package or a file
// server hands over, the decoder answers a size or its error, and never reads or writes astray.
#include <turbojpeg.h>

#include <vector>

#include "editor/jpeg_check.h"
#include "fuzz.h"

namespace lumora::fuzz {

namespace {

// A real JPEG of the given size and subsampling, made by the library's encoder.
std::string encoded(int width, int height, int pixel_format, int subsampling) {
  const int channels = tjPixelSize[pixel_format];
  std::vector<unsigned char> pixels(static_cast<std::size_t>(width * height * channels));
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 37);
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  std::string bytes;
  if (tjCompress2(handle, pixels.data(), width, 0, height, pixel_format, &out, &size, subsampling, 75, 0) ==
      0)
    bytes.assign(reinterpret_cast<const char*>(out), size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

}  // namespace

std::vector<std::string> seeds() {
  std::string frame = encoded(192, 108, TJPF_RGB, TJSAMP_420);
  std::string grey = encoded(16, 9, TJPF_GRAY, TJSAMP_GRAY);
  return {
      frame,
      grey,
      encoded(200, 8, TJPF_RGB, TJSAMP_444),
      frame.substr(0, frame.size() / 2),
      frame.substr(0, 200),
      std::string("\xFF\xD8\xFF\xD9", 4),
      "",
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = lumora::fuzz::text_of(data, size);
  auto decoded = lumora::editor::decode_jpeg(bytes);
  if (decoded && (decoded->width <= 0 || decoded->height <= 0))
    lumora::fuzz::fail("a picture without a size");
  (void)lumora::editor::has_jpeg_markers(bytes);
  return 0;
}
