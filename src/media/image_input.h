// The one place where image files are decoded and JPEGs encoded, on libvips.
//
// Files from the user's folders are untrusted: only the loaders of our still formats are enabled,
// only regular files are opened, the pixel count is checked against the shared pixel budget from the header
// before any pixel is decoded (after JPEG shrink-on-load), anything held whole in memory is checked
// against its byte budget, truncated data fails, and decoding and encoding stop at a cancel flag or a
// deadline. A hostile file fails with its message; it never takes the process down.
#pragma once

#include <vips/vips8>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace lumora::media {

// What may stop a decode or encode: the caller's cancel flag and a deadline.
struct DecodeControl {
  std::shared_ptr<const std::atomic<bool>> cancel;
  std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(60);

  bool cancelled() const { return cancel && cancel->load(); }
  bool expired() const { return std::chrono::steady_clock::now() > deadline; }
};

// For work on a whole picture of many million pixels (an edit decoding and encoding it at once):
// more time than a preview gets.
inline DecodeControl whole_picture_control() {
  DecodeControl control;
  control.deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  return control;
}

inline constexpr const char* kPreviewCancelledMessage = "Vorschauerzeugung abgebrochen";

// Starts libvips once for the process (later calls do nothing).
void ensure_image_library();

// A decoded image (lazy: pixels are computed when it is written) and the stored size of the file.
struct DecodedImage {
  vips::VImage image;
  std::uint32_t width = 0;  // of the file, before any reduction or orientation
  std::uint32_t height = 0;
  bool avif = false;  // an AVIF file: `image` is empty, the caller decodes it another way
};

// Decodes an image file, the format recognised from its content and, when that fails, from its
// extension. With `target_edge` above 0 the image comes back already reduced to fit within
// target_edge × target_edge (shrink-on-load where the format offers it); 0 keeps the full size.
// The pixels are as stored: no orientation is applied.
Result<DecodedImage> decode_image_file(const std::string& path, std::uint32_t target_edge,
                                       const DecodeControl& control);

// Width and height as the image's header declares them, the format recognised from the content;
// no pixel is decoded. The decoder's message for a file that is no image of ours.
Result<std::pair<std::uint32_t, std::uint32_t>> image_pixel_dimensions(const std::string& path);

// A Macintosh PICT file, which only ImageMagick reads here; the same bounds as above.
Result<DecodedImage> decode_pict_file(const std::string& path, std::uint32_t target_edge,
                                      const DecodeControl& control);

// The image turned upright for an EXIF orientation (1 to 8; any other value or none: unchanged).
vips::VImage apply_image_orientation(const vips::VImage& image, std::optional<std::uint32_t> orientation);

// The image reduced to fit within edge × edge keeping its aspect ratio; unchanged when it already fits
// or `edge` is 0.
Result<vips::VImage> fit_within(const vips::VImage& image, std::uint32_t edge);

// The image as 8-bit sRGB without alpha, encoded as a baseline JPEG without metadata.
Result<std::string> encode_jpeg(const vips::VImage& image, int quality, const DecodeControl& control);

// The ICC profile the decoder found embedded in the image, if any.
std::optional<std::string> icc_profile_of(const vips::VImage& image);

// True for an ICC profile whose header declares the colour space "RGB ": the only kind that describes
// the pixels of an RGB JPEG.
bool is_rgb_icc_profile(std::string_view profile);

// As encode_jpeg, with `profile` (when not empty) embedded in APP2 segments right after the
// start-of-image marker; no other metadata.
Result<std::string> encode_jpeg_with_profile(const vips::VImage& image, int quality,
                                             const std::string& profile, const DecodeControl& control);

// The formats pictures are written back in as they were decoded.
enum class StillFormat { Jpeg, Png, Webp };

// The image encoded without metadata and without any change of colour space, depth or bands: JPEG at
// quality 75, PNG (16-bit samples stay 16-bit, alpha stays), lossless WebP. An encoder that cannot
// write the pixel format answers with its text.
Result<std::string> encode_as_decoded(const vips::VImage& image, StillFormat format,
                                      const DecodeControl& control);

// The image turned upright for an EXIF orientation, as apply_image_orientation. A turn or flip that
// reads rows out of order first computes the (lazily decoded) image into memory, within the byte budget.
Result<vips::VImage> upright_image(const vips::VImage& image, std::optional<std::uint32_t> orientation,
                                   const DecodeControl& control);

// Four 8-bit bands per pixel (RGBA, row by row) encoded as a PNG without metadata.
Result<std::string> encode_rgba_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                    const DecodeControl& control);

// The image as 8-bit sRGB without alpha (three bands), computed into memory.
Result<vips::VImage> rgb8_in_memory(const vips::VImage& image, const DecodeControl& control);

// The image as 8-bit sRGB with alpha (four bands; opaque when it had none), computed into memory.
Result<vips::VImage> rgba8_in_memory(const vips::VImage& image, const DecodeControl& control);

// Decodes an image fully into memory (for pixel work such as hashing), as stored, 8-bit sRGB
// without alpha.
Result<vips::VImage> decode_rgb8(const std::string& path, const DecodeControl& control);

// Up to `size` bytes from offset `at` of a regular file (a FIFO or device is never opened for a
// blocking read); fewer at the end of the file.
Result<std::string> read_file_range(const std::string& path, std::uint64_t at, std::size_t size);

// Writes `bytes` to `path` through a hidden temporary file in the same folder and a rename, so that
// `path` only ever holds a whole file.
Status write_file_replacing(const std::string& path, const std::string& bytes);

// The text of a libvips failure, one line.
std::string image_error_text(const std::exception& error);

}  // namespace lumora::media
