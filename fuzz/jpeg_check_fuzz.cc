// The JPEG check of filmstrip frames and package validation: whatever bytes a package or a file
// server hands over, the decoder answers a size or its error, and never reads or writes astray.
#include <turbojpeg.h>

#include "editor/jpeg_check.h"
#include "fuzz.h"
#include "jpeg_bytes.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  std::string frame = encoded_jpeg(192, 108, TJPF_RGB, TJSAMP_420);
  std::string grey = encoded_jpeg(16, 9, TJPF_GRAY, TJSAMP_GRAY);
  return {
      frame,
      grey,
      encoded_jpeg(200, 8, TJPF_RGB, TJSAMP_444),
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
