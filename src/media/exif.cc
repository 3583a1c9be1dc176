#include "media/exif.h"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base64.h"
#include "core/utf8.h"
#include "media/exif_format.h"
#include "platform/regular_file.h"

namespace lumora::media {
namespace {

using exif_format::decimal;
using exif_format::trim_space;

// An EXIF block larger than this is not a real camera block; HEIC files may carry big ones, but
// not this big.
constexpr std::size_t kMaxExifBlockBytes = 16u << 20;

void init_exiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The reader reports oddities of damaged files on standard error; they are no concern of ours.
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    // The XMP toolkit must be set up once before threads read files that carry XMP.
    Exiv2::XmpParser::initialize();
    Exiv2::enableBMFF(true);
  });
}

// Decoded metadata with the byte order its values were stored in.
struct ExifBlock {
  Exiv2::ExifData data;
  Exiv2::ByteOrder byte_order = Exiv2::littleEndian;
};

std::string_view trim_nul(std::string_view text) {
  while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  return text;
}

std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::string raw_bytes(const Exiv2::Value& value, Exiv2::ByteOrder order) {
  std::string bytes(static_cast<std::size_t>(std::max(0L, value.size())), '\0');
  if (!bytes.empty()) value.copy(reinterpret_cast<Exiv2::byte*>(bytes.data()), order);
  return bytes;
}

// An ASCII value may hold several NUL-terminated strings; a trailing terminator ends the list and
// does not start another (empty) string.
std::vector<std::string_view> ascii_components(std::string_view bytes) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t nul = bytes.find('\0', start);
    if (nul == std::string_view::npos) {
      parts.push_back(bytes.substr(start));
      break;
    }
    parts.push_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  if (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

// The first component of an ASCII value that is not empty once NULs and then white space are
// trimmed from both ends: cameras pad with NULs or put a second, shorter string after the first.
std::optional<std::string_view> first_filled_component(std::string_view bytes) {
  for (std::string_view part : ascii_components(bytes)) {
    if (!trim_space(trim_nul(part)).empty()) return part;
  }
  return std::nullopt;
}

template <class Rational>
std::string rational_text(const Rational& r) {
  return std::to_string(r.first) + "/" + std::to_string(r.second);
}

// The generic human-readable rendering of a value: texts as they stand, numbers in decimal,
// fractions as "n/d", opaque bytes in hexadecimal; several elements joined by ", ".
std::string generic_display(const Exiv2::Value& value, Exiv2::ByteOrder order) {
  std::string out;
  auto add = [&out](const std::string& part) {
    if (!out.empty()) out += ", ";
    out += part;
  };
  const long count = value.count();
  switch (value.typeId()) {
    case Exiv2::asciiString: {
      const std::string bytes = raw_bytes(value, order);
      auto part = first_filled_component(bytes);
      return part ? std::string(trim_space(trim_nul(to_utf8_lossy(*part)))) : std::string();
    }
    case Exiv2::undefined:
    case Exiv2::comment: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string bytes = raw_bytes(value, order);
      out = "0x";
      for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
      return out;
    }
    case Exiv2::unsignedRational:
      if (auto* r = dynamic_cast<const Exiv2::URationalValue*>(&value)) {
        for (const auto& e : r->value_) add(rational_text(e));
        return out;
      }
      break;
    case Exiv2::signedRational:
      if (auto* r = dynamic_cast<const Exiv2::RationalValue*>(&value)) {
        for (const auto& e : r->value_) add(rational_text(e));
        return out;
      }
      break;
    case Exiv2::tiffFloat:
      if (auto* f = dynamic_cast<const Exiv2::FloatValue*>(&value)) {
        for (float e : f->value_) add(decimal(e));
        return out;
      }
      break;
    case Exiv2::tiffDouble:
      if (auto* d = dynamic_cast<const Exiv2::DoubleValue*>(&value)) {
        for (double e : d->value_) add(decimal(e));
        return out;
      }
      break;
    default:
      break;
  }
  for (long i = 0; i < count; ++i) add(std::to_string(value.toLong(i)));
  return out;
}

std::optional<std::string> display_text(std::string text) {
  std::string_view view = text;
  while (!view.empty() && view.front() == '"') view.remove_prefix(1);
  while (!view.empty() && view.back() == '"') view.remove_suffix(1);
  return non_empty(trim_space(view));
}

// The first element of an unsigned or signed RATIONAL value as (numerator, denominator).
std::optional<std::pair<double, double>> first_fraction(const Exiv2::Value& value) {
  if (auto* r = dynamic_cast<const Exiv2::URationalValue*>(&value); r && !r->value_.empty())
    return std::pair<double, double>(r->value_[0].first, r->value_[0].second);
  if (auto* r = dynamic_cast<const Exiv2::RationalValue*>(&value); r && !r->value_.empty())
    return std::pair<double, double>(r->value_[0].first, r->value_[0].second);
  return std::nullopt;
}

enum class Unit { None, FNumber, Seconds, Millimetres };

// The display text of a tag, with the unit the tag carries. A fraction with a zero denominator
// has no meaningful rendering and is absent.
std::optional<std::string> display_with_unit(const Exiv2::Value& value, Exiv2::ByteOrder order, Unit unit) {
  if (unit != Unit::None) {
    if (auto f = first_fraction(value)) {
      auto [num, den] = *f;
      if (den == 0) return std::nullopt;
      switch (unit) {
        case Unit::FNumber:
          return display_text("f/" + decimal(num / den));
        case Unit::Seconds:
          // Short exposures read as "1/x s", the way cameras show them.
          if (num >= den || num <= 0) return display_text(decimal(num / den) + " s");
          return display_text("1/" + decimal(den / num) + " s");
        case Unit::Millimetres:
          return display_text(decimal(num / den) + " mm");
        case Unit::None:
          break;
      }
    }
  }
  return display_text(generic_display(value, order));
}

std::optional<std::string> first_ascii_text(const Exiv2::Value& value, Exiv2::ByteOrder order) {
  if (value.typeId() != Exiv2::asciiString) return display_text(generic_display(value, order));
  const std::string bytes = raw_bytes(value, order);
  auto parts = ascii_components(bytes);
  if (parts.empty()) return std::nullopt;
  std::string text = to_utf8_lossy(parts.front());
  return non_empty(trim_space(trim_nul(text)));
}

// UserComment and GPSAreaInformation begin with an 8-byte character-code field; the text is what
// follows it, so the code never shows up as part of the text.
std::string undefined_text(std::string_view bytes, Exiv2::ByteOrder order) {
  if (bytes.size() >= 8) {
    std::string_view code = bytes.substr(0, 8);
    std::string_view rest = bytes.substr(8);
    if (code == std::string_view("ASCII\0\0\0", 8) || code == std::string_view("\0\0\0\0\0\0\0\0", 8) ||
        code == std::string_view("JIS\0\0\0\0\0", 8))
      return to_utf8_lossy(rest);
    if (code == std::string_view("UNICODE\0", 8)) return utf16_to_utf8(rest, order == Exiv2::bigEndian);
  }
  return to_utf8_lossy(bytes);
}

std::optional<std::string> free_text(const Exiv2::Value& value, Exiv2::ByteOrder order) {
  std::string text;
  switch (value.typeId()) {
    case Exiv2::unsignedByte:
      text = to_utf8_lossy(raw_bytes(value, order));
      break;
    case Exiv2::undefined:
    case Exiv2::comment:
      text = undefined_text(raw_bytes(value, order), order);
      break;
    case Exiv2::asciiString: {
      const std::string bytes = raw_bytes(value, order);
      if (auto part = first_filled_component(bytes)) text = to_utf8_lossy(*part);
      break;
    }
    default:
      if (auto shown = display_text(generic_display(value, order))) text = *shown;
      break;
  }
  return non_empty(trim_space(trim_nul(text)));
}

const Exiv2::Value* tag(const ExifBlock& block, const char* key) {
  auto it = block.data.findKey(Exiv2::ExifKey(key));
  if (it == block.data.end()) return nullptr;
  return &it->value();
}

std::optional<std::string> display_tag(const ExifBlock& block, const char* key, Unit unit = Unit::None) {
  const Exiv2::Value* value = tag(block, key);
  return value ? display_with_unit(*value, block.byte_order, unit) : std::nullopt;
}

std::optional<std::int64_t> capture_date(const ExifBlock& block) {
  for (const char* key :
       {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"}) {
    const Exiv2::Value* value = tag(block, key);
    if (!value) continue;
    if (auto text = first_ascii_text(*value, block.byte_order)) {
      // The first date that has text decides, even when it does not parse.
      return exif_format::parse_exif_datetime(*text);
    }
  }
  return std::nullopt;
}

std::optional<double> gps_coordinate(const ExifBlock& block, const char* key, const char* ref_key) {
  const Exiv2::Value* value = tag(block, key);
  if (!value || value->typeId() != Exiv2::unsignedRational) return std::nullopt;
  auto* r = dynamic_cast<const Exiv2::URationalValue*>(value);
  if (!r || r->value_.size() < 3) return std::nullopt;
  auto part = [&](std::size_t i) {
    return static_cast<double>(r->value_[i].first) / static_cast<double>(r->value_[i].second);
  };
  double degrees = part(0) + part(1) / 60.0 + part(2) / 3600.0;
  // A zero denominator makes the value infinite or NaN: no position at all rather than a bogus one.
  if (!std::isfinite(degrees)) return std::nullopt;
  if (const Exiv2::Value* ref = tag(block, ref_key)) {
    auto text = first_ascii_text(*ref, block.byte_order);
    if (text == "S" || text == "W") degrees = -degrees;
  }
  return degrees;
}

std::optional<std::string> area_text(const ExifBlock& block) {
  for (const char* key :
       {"Exif.GPSInfo.GPSAreaInformation", "Exif.Image.ImageDescription", "Exif.Photo.UserComment"}) {
    if (const Exiv2::Value* value = tag(block, key)) {
      if (auto text = free_text(*value, block.byte_order)) return text;
    }
  }
  return std::nullopt;
}

ExifFields extract(const ExifBlock& block) {
  ExifFields f;
  f.captured_at = capture_date(block);
  f.camera_make = display_tag(block, "Exif.Image.Make");
  f.camera_model = display_tag(block, "Exif.Image.Model");
  f.lens = display_tag(block, "Exif.Photo.LensModel");
  f.iso = display_tag(block, "Exif.Photo.ISOSpeedRatings");
  f.aperture = display_tag(block, "Exif.Photo.FNumber", Unit::FNumber);
  f.shutter = display_tag(block, "Exif.Photo.ExposureTime", Unit::Seconds);
  f.focal_length = display_tag(block, "Exif.Photo.FocalLength", Unit::Millimetres);
  f.gps_latitude = gps_coordinate(block, "Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef");
  f.gps_longitude = gps_coordinate(block, "Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef");
  f.gps_area = area_text(block);
  return f;
}

std::optional<ExifBlock> decode_block(std::string_view bytes) {
  static constexpr std::string_view kMarker("Exif\0\0", 6);
  if (bytes.substr(0, kMarker.size()) == kMarker) bytes.remove_prefix(kMarker.size());
  if (bytes.size() < 8 || bytes.size() > kMaxExifBlockBytes) return std::nullopt;
  ExifBlock block;
  block.byte_order = Exiv2::ExifParser::decode(block.data, reinterpret_cast<const Exiv2::byte*>(bytes.data()),
                                               static_cast<uint32_t>(bytes.size()));
  if (block.byte_order == Exiv2::invalidByteOrder) return std::nullopt;
  return block;
}

// The EXIF item of a HEIF container's primary image. The reader's own container support misses
// items located through a base offset, which is how libheif and exiftool write them.
std::optional<ExifBlock> heif_exif_block(const std::string& path) {
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  if (!context || heif_context_read_from_file(context.get(), path.c_str(), nullptr).code != heif_error_Ok)
    return std::nullopt;
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok)
    return std::nullopt;
  std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(raw_handle,
                                                                                  heif_image_handle_release);
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &id, 1) < 1) return std::nullopt;
  std::size_t size = heif_image_handle_get_metadata_size(handle.get(), id);
  if (size < 4 || size > kMaxExifBlockBytes) return std::nullopt;
  std::string data(size, '\0');
  if (heif_image_handle_get_metadata(handle.get(), id, data.data()).code != heif_error_Ok)
    return std::nullopt;
  // The item starts with the big-endian distance from its fifth byte to the TIFF header.
  auto* p = reinterpret_cast<const unsigned char*>(data.data());
  std::uint64_t offset = (std::uint64_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  if (offset > size - 4) return std::nullopt;
  return decode_block(std::string_view(data).substr(4 + offset));
}

// The reader's numbers for its video containers: RIFF, Matroska, QuickTime and ASF (the headers that
// name them do not compile on their own).
constexpr int kVideoImageTypes[] = {20, 21, 22, 24};

std::optional<ExifBlock> file_block(const std::string& path) {
  // A FIFO or a device under a photo's name would block the reader for ever: only a regular file
  // is read, and both readers go through the descriptor that was checked (they want a path).
  auto file = platform::open_regular_file(path);
  if (!file) return std::nullopt;
  const std::string checked = platform::descriptor_path(*file);
  auto image = Exiv2::ImageFactory::open(checked);
  if (image.get() == nullptr) return std::nullopt;
  // EXIF lives in image containers. The reader's video parsers (QuickTime, RIFF, Matroska, ASF) spend
  // minutes and hundreds of megabytes on a damaged film and would hold up the whole import; a video's
  // own data comes from its probe.
  for (int video : kVideoImageTypes) {
    if (image->imageType() == video) return std::nullopt;
  }
  image->readMetadata();
  if (!image->exifData().empty()) return ExifBlock{image->exifData(), image->byteOrder()};
  if (image->imageType() == Exiv2::ImageType::bmff) return heif_exif_block(checked);
  return std::nullopt;
}

template <class Fn>
auto guarded(Fn&& fn) -> decltype(fn()) {
  // A damaged file must never end the caller: the reader throws on malformed data.
  try {
    init_exiv2();
    return fn();
  } catch (...) {
    return {};
  }
}

}  // namespace

ExifFields read_exif(const std::string& path) {
  return guarded([&]() -> ExifFields {
    auto block = file_block(path);
    return block ? extract(*block) : ExifFields{};
  });
}

ExifFields exif_fields_from_block(std::string_view bytes) {
  return guarded([&]() -> ExifFields {
    auto block = decode_block(bytes);
    return block ? extract(*block) : ExifFields{};
  });
}

ExifFields exif_fields_from_base64(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes || bytes->empty()) return {};
  return exif_fields_from_block(*bytes);
}

ExifFields read_exif_for_asset(const std::optional<std::string>& prepared_exif, const std::string& path) {
  if (prepared_exif) return exif_fields_from_base64(*prepared_exif);
  return read_exif(path);
}

std::optional<std::uint32_t> exif_orientation(const std::string& path) {
  return guarded([&]() -> std::optional<std::uint32_t> {
    auto block = file_block(path);
    if (!block) return std::nullopt;
    const Exiv2::Value* value = tag(*block, "Exif.Image.Orientation");
    if (!value || value->count() < 1) return std::nullopt;
    switch (value->typeId()) {
      case Exiv2::unsignedShort:
      case Exiv2::unsignedLong:
      case Exiv2::unsignedByte:
        return static_cast<std::uint32_t>(value->toLong(0));
      default:
        return std::nullopt;
    }
  });
}

}  // namespace lumora::media

namespace lumora::media::exif_format {

std::string decimal(double value) {
  std::array<char, 400> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (result.ec != std::errc()) return std::to_string(value);
  return std::string(buffer.data(), result.ptr);
}

std::optional<std::int64_t> parse_exif_datetime(std::string_view text) {
  // Positions of the digits in "YYYY:MM:DD HH:MM:SS".
  if (text.size() != 19 || text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  auto number = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int month_days = kDays[*month - 1] + (*month == 2 && leap ? 1 : 0);
  if (*day < 1 || *day > month_days) return std::nullopt;
  // Days from the civil date (Howard Hinnant's algorithm), valid for the proleptic Gregorian calendar.
  std::int64_t y = *year - (*month <= 2 ? 1 : 0);
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t m = *month;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  std::int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace lumora::media::exif_format
