// Image files as the previews decode them on libvips: the format from the content, the pixel budget
// checked from the header, shrink-on-load to a thumbnail's size, then every pixel computed, as RGB and
// as the RGBA that texture maps are made of. A hostile file must fail with its message.
#include <vips/vips8>

#include <zlib.h>

#include <algorithm>

#include "core/pixel_budget.h"
#include "fuzz.h"
#include "media/image_input.h"
#include "tiff_exif.h"

namespace lumora::fuzz {

void setup() {
  media::ensure_image_library();
  vips_concurrency_set(1);
}

std::vector<std::string> seeds() {
  media::ensure_image_library();
  using vips::VImage;
  VImage rgb = VImage::black(12, 9, VImage::option()->set("bands", 3)).linear({1, 1, 1}, {40, 120, 200});
  rgb = rgb.cast(VIPS_FORMAT_UCHAR);
  VImage alpha = rgb.bandjoin(VImage::black(12, 9).linear(1, 255).cast(VIPS_FORMAT_UCHAR));
  VImage gray = VImage::black(5, 17).linear(1, 99).cast(VIPS_FORMAT_UCHAR);
  auto save = [](const VImage& image, const char* suffix, vips::VOption* options = nullptr) {
    void* buffer = nullptr;
    std::size_t length = 0;
    image.write_to_buffer(suffix, &buffer, &length, options);
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
  };
  std::vector<std::string> out = {
      save(rgb, ".jpg"),
      save(gray, ".jpg", VImage::option()->set("interlace", true)),
      save(rgb, ".png"),
      save(alpha, ".png"),
      save(gray.cast(VIPS_FORMAT_USHORT).linear(200, 0).cast(VIPS_FORMAT_USHORT), ".png"),
      save(rgb, ".tif"),
      save(gray, ".tif", VImage::option()->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW)),
      save(rgb, ".webp"),
      save(alpha, ".webp", VImage::option()->set("lossless", true)),
  };
  try {
    out.push_back(save(rgb, ".gif"));
  } catch (const vips::VError&) {
    // A libvips without a GIF writer: the other seeds will do.
  }
  // A PNG that declares a size far over the pixel budget in its header (its checksum made anew).
  std::string huge = out[2];
  huge.replace(16, 8, be32(60000) + be32(60000));
  huge.replace(
      29, 4,
      be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17))));
  out.push_back(huge);
  return out;
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  std::string path = fuzz::write_scratch_file("image", fuzz::text_of(data, size));
  media::DecodeControl control;
  control.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  auto decoded = media::decode_image_file(path, 64, control);
  if (!decoded) {
    if (decoded.error_message().empty()) fuzz::fail("a refused image without a message");
    return 0;
  }
  if (decoded->avif) return 0;
  // The stored size is held to the budget before decoding: for a JPEG as reduced on load (at most by
  // eight), for every other format whole.
  std::uint64_t width = decoded->width, height = decoded->height;
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    width = (width + 7) / 8;
    height = (height + 7) / 8;
  }
  if (!fits_pixel_budget(width, height)) fuzz::fail("an image over the pixel budget was decoded");
  if (auto pixels = media::rgb8_in_memory(decoded->image, control); pixels) {
    if (std::max(pixels->width(), pixels->height()) > 64 * 2) fuzz::fail("shrink-on-load left a large image");
  }
  if (auto rgba = media::rgba8_in_memory(decoded->image, control); rgba) {
    if (rgba->bands() != 4 || rgba->format() != VIPS_FORMAT_UCHAR)
      fuzz::fail("RGBA that is not four 8-bit bands");
  }
  return 0;
}
