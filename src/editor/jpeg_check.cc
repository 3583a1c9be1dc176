#include "editor/jpeg_check.h"

#include <turbojpeg.h>

#include <memory>
#include <vector>

namespace lumora::editor {

namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};

std::string decoder_text(tjhandle handle) {
  const char* text = tjGetErrorStr2(handle);
  return text && *text ? text : "JPEG konnte nicht gelesen werden";
}

}  // namespace

Result<JpegSize> decode_jpeg(std::string_view bytes) {
  std::unique_ptr<void, HandleCloser> handle(tjInitDecompress());
  if (!handle) return Error(decoder_text(nullptr));
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  auto size = static_cast<unsigned long>(bytes.size());
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
    return Error(decoder_text(handle.get()));
  if (width <= 0 || height <= 0) return Error("JPEG ohne Bildgröße");
  JpegSize found{width, height};
  // The buffer a huge header asks for is never allocated: such a picture fails on its size anyway.
  if (!is_frame_size(found)) return found;
  // Decoded at an eighth of its size: every coefficient is still read (so damaged data fails as at
  // full size) while the inverse transform and the colour conversion cost a fraction.
  const tjscalingfactor eighth{1, 8};
  const int scaled_width = TJSCALED(width, eighth);
  const int scaled_height = TJSCALED(height, eighth);
  std::vector<unsigned char> pixels(static_cast<std::size_t>(scaled_width) *
                                    static_cast<std::size_t>(scaled_height) * 3);
  // Warnings (corrupt or missing data) fail too: the picture would be shown half grey.
  if (tjDecompress2(handle.get(), data, size, pixels.data(), scaled_width, 0, scaled_height, TJPF_RGB,
                    TJFLAG_STOPONWARNING) != 0)
    return Error(decoder_text(handle.get()));
  return found;
}

bool is_frame_size(const JpegSize& size) {
  return size.width >= 1 && size.width <= kFrameMaxWidth && size.height >= 1 &&
         size.height <= kFrameMaxHeight;
}

bool has_jpeg_markers(std::string_view bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 &&
         static_cast<unsigned char>(bytes[bytes.size() - 2]) == 0xFF &&
         static_cast<unsigned char>(bytes.back()) == 0xD9;
}

}  // namespace lumora::editor
