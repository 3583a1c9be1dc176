// EXIF (and the XMP beside it) as the catalogue reads it: from a file of any container exiv2 knows,
// from a raw block, and the orientation of the primary image. Reading never fails, so every input
// must come back as values or their absence.
#include <cmath>

#include "fuzz.h"
#include "media/exif.h"
#include "tiff_exif.h"

namespace lumora::fuzz {

std::vector<std::string> seeds() {
  std::string block = camera_exif(6);
  std::string bare = tiff_block({short_value(0x0112, 9)}, {ascii(0x9003, "0000:00:00 00:00:00")},
                                {ascii(0x0001, "S"), rationals(0x0002, {{1, 0}, {0, 0}, {4294967295u, 1}})});
  return {
      jpeg_with_exif(block, true),
      jpeg_with_exif(bare, false),
      block,
      "Exif" + std::string(2, '\0') + block,
      webp_with_exif(block),
      std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14),
  };
}

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using namespace lumora::media;
  std::string_view bytes = fuzz::text_of(data, size);
  ExifFields from_block = exif_fields_from_block(bytes);
  std::string path = fuzz::write_scratch_file("image", bytes);
  ExifFields from_file = read_exif(path);
  (void)exif_orientation(path);
  for (const auto* fields : {&from_block, &from_file}) {
    // A zero denominator gives no position rather than an infinite one.
    if (fields->gps_latitude && !std::isfinite(*fields->gps_latitude)) fuzz::fail("an infinite latitude");
    if (fields->gps_longitude && !std::isfinite(*fields->gps_longitude)) fuzz::fail("an infinite longitude");
  }
  return 0;
}
