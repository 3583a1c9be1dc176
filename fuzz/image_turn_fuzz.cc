// Picture files as the turning child reads and writes them back: any bytes, in place. A file that is
// refused keeps every byte; one that turned is a picture again, its sides swapped.
#include <vips/vips8>

#include "fuzz.h"
#include "imaging/image_turn.h"
#include "media/image_input.h"
#include "platform/files.h"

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
  auto save = [](const VImage& image, const char* suffix, vips::VOption* options = nullptr) {
    void* buffer = nullptr;
    std::size_t length = 0;
    image.write_to_buffer(suffix, &buffer, &length, options);
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
  };
  VImage oriented = rgb.copy();
  oriented.set("orientation", 6);
  VImage blocks = rgb.embed(0, 0, 16, 16, VImage::option()->set("extend", VIPS_EXTEND_COPY));
  blocks.set("orientation", 7);
  return {
      save(oriented, ".jpg"),
      // Whole blocks: turned without decoding, its EXIF block rewritten in place.
      save(blocks, ".jpg"),
      save(rgb, ".png"),
      save(rgb, ".tif"),
      save(rgb, ".webp"),
      save(rgb, ".webp", VImage::option()->set("lossless", true)),
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  std::string bytes(fuzz::text_of(data, size));
  std::string path = fuzz::write_scratch_file("turn", bytes);
  auto before = media::image_pixel_dimensions(path);
  auto turned = imaging::turn_image_file(path, 90);
  auto now = platform::read_file(path);
  if (!now) fuzz::fail("the picture went missing");
  if (!turned) {
    if (turned.error_message().empty()) fuzz::fail("a refusal without a message");
    if (*now != bytes) fuzz::fail("a refused picture was changed");
    return 0;
  }
  auto after = media::image_pixel_dimensions(path);
  if (!after) fuzz::fail("a turned picture no longer reads");
  if (before && !(before->first == after->second && before->second == after->first)) {
    // An EXIF orientation of 5 to 8 already swapped the sides as shown; the others did not.
    if (!(before->first == after->first && before->second == after->second)) fuzz::fail("sides not swapped");
  }
  return 0;
}
