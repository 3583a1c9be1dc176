// EXIF (and the XMP beside it) as the catalogue reads it: from a file of any container exiv2 knows,
// from a raw block, and the orientation of the primary image. Reading never fails, so every input
// must come back as values or their absence. An input of a date's length is also read as the text
// of a date tag, which must give the moment it names or nothing when there is no such moment.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "fuzz.h"
#include "media/exif.h"
#include "media/exif_format.h"
#include "tiff_exif.h"
#include "tiff_mutator.h"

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
      "2024:02:29 23:59:59",
      "2023:12:31 00:00:00",
      "1900:02:28 12:30:45",
  };
}

namespace {

// "YYYY:MM:DD HH:MM:SS" read on its own: the moment written back in the same form is the text, and
// a text of that form that names a real moment is read.
void check_date_text(std::string_view text) {
  auto seconds = media::exif_format::parse_exif_datetime(text);
  if (seconds) {
    std::time_t t = static_cast<std::time_t>(*seconds);
    std::tm tm{};
    char back[64];
    if (!gmtime_r(&t, &tm)) fail("a date read to a moment out of range");
    std::snprintf(back, sizeof back, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (text != back) fail("a date read to another moment");
    return;
  }
  const bool shaped = text.size() == 19 && text[4] == ':' && text[7] == ':' && text[10] == ' ' &&
                      text[13] == ':' && text[16] == ':' && all_digits(text.substr(0, 4)) &&
                      all_digits(text.substr(5, 2)) && all_digits(text.substr(8, 2)) &&
                      all_digits(text.substr(11, 2)) && all_digits(text.substr(14, 2)) &&
                      all_digits(text.substr(17, 2));
  if (!shaped) return;
  using namespace std::chrono;
  const year_month_day date{year{digits_value(text.substr(0, 4))},
                            month{static_cast<unsigned>(digits_value(text.substr(5, 2)))},
                            day{static_cast<unsigned>(digits_value(text.substr(8, 2)))}};
  if (date.ok() && digits_value(text.substr(11, 2)) < 24 && digits_value(text.substr(14, 2)) < 60 &&
      digits_value(text.substr(17, 2)) < 60)
    fail("a real date refused");
}

}  // namespace

}  // namespace lumora::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  using namespace lumora::media;
  std::string_view bytes = fuzz::text_of(data, size);
  if (size == 19) fuzz::check_date_text(bytes);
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

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned int seed) {
  return lumora::fuzz::mutate_tiff_or_bytes(data, size, max_size, seed);
}
