// Real JPEG files for harnesses that need valid pictures among their inputs, made by the library's
// encoder at run time (no picture files in the tree).
#pragma once

#include <turbojpeg.h>

#include <string>
#include <vector>

namespace lumora::fuzz {

// A JPEG of the given size and subsampling, or nothing when the encoder fails.
inline std::string encoded_jpeg(int width, int height, int pixel_format, int subsampling) {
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

}  // namespace lumora::fuzz
