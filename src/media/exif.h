// EXIF of image files: the fixed set of values the catalogue keeps for every photo, and the
// orientation the preview renderer needs. Reading never fails: a file without usable EXIF simply
// has no values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::media {

// Rows whose metadata_version is below this (or that have no metadata_indexed_at) are read again.
// The EXIF values of one file. The member names are the `assets` columns they are stored in; an
// absent member is stored as NULL.
struct ExifFields {
  std::optional<std::int64_t> captured_at;  // Unix seconds, the camera's wall clock taken as UTC
  std::optional<std::string> camera_make;
  std::optional<std::string> camera_model;
  std::optional<std::string> lens;
  std::optional<std::string> iso;
  std::optional<std::string> aperture;      // "f/2.8"
  std::optional<std::string> shutter;       // "1/125 s"
  std::optional<std::string> focal_length;  // "50 mm"
  std::optional<double> gps_latitude;       // degrees, south negative
  std::optional<double> gps_longitude;      // degrees, west negative
  std::optional<std::string> gps_area;

  bool operator==(const ExifFields&) const = default;
};

// The EXIF of the image file at `path`, found in whatever container the file is (JPEG, TIFF, PNG,
// WebP, HEIC/HEIF and the other formats the reader knows). Only the primary image's directories
// are read, never the embedded thumbnail's.
ExifFields read_exif(const std::string& path);

// The same extraction from a raw EXIF block: TIFF data starting at its byte-order mark, optionally
// preceded by the "Exif\0\0" marker of a JPEG segment.
ExifFields exif_fields_from_block(std::string_view block);

// A raw EXIF block sent as base64 text (as a file server prepares it). Empty text, invalid base64
// or an unreadable block give every member absent.
ExifFields exif_fields_from_base64(std::string_view base64);

// The fields of an asset being recorded: when a file server prepared this file, its EXIF block
// (`prepared_exif`, base64, possibly empty) is used and the local file is not read; otherwise the
// file at `path` is read.
ExifFields read_exif_for_asset(const std::optional<std::string>& prepared_exif, const std::string& path);

// The Orientation tag of the primary image: the first element of a SHORT, LONG or BYTE value, not
// range-checked (callers expect 1 to 8). Absent when there is no readable tag.
std::optional<std::uint32_t> exif_orientation(const std::string& path);

}  // namespace lumora::media
