/*
 * Decodes still images with libvips and encodes pictures as JPEG, PNG or WebP bytes. A file is
 * opened, recognised and measured from its header, and the result is normally a lazy image whose
 * pixels are computed when an encoder or an in-memory step asks for them. Those steps run under a
 * shared wrapper that watches the cancel flag and the deadline, while libvips exceptions are
 * turned into error results. The library has to be set up before any image exists: the file
 * decoder and the raw-pixel encoder see to that themselves, and the other functions work on images
 * made after it.
 */
#include "media/image_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <vips/vector.h>

#include "core/file_types.h"
#include "core/pixel_budget.h"
#include "core/uuid.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::media {

using vips::VError;
using vips::VImage;
using vips::VSource;

namespace {

// The loaders of the still formats we catalogue. Everything else libvips could read (PDF, SVG,
// matrix and CSV text, FITS, its own format...) stays blocked, so a file named .jpg cannot reach them.
constexpr const char* kAllowedLoaders[] = {
    "VipsForeignLoadJpeg",  "VipsForeignLoadPng",  "VipsForeignLoadWebp",   "VipsForeignLoadTiff",
    "VipsForeignLoadNsgif", "VipsForeignLoadHeif", "VipsForeignLoadMagick",
};

// Input files are read whole into memory only for the loader that cannot read from a descriptor
// (ImageMagick, for BMP); such files are never large.
constexpr std::size_t kMaxBufferedFile = 256u << 20;

// Borrows the control for the signal handler. watched() keeps this object on its stack and
// disconnects the handler before returning, so the pointer stays valid for as long as signals can
// arrive.
struct ControlWatch {
  const DecodeControl* control;
};

// Runs inside libvips while pixels are being computed. It only sets the kill flag; the computation
// then fails by itself, and watched() finds the reason.
void on_eval(VipsImage* image, VipsProgress*, void* data) {
  auto* watch = static_cast<ControlWatch*>(data);
  if (watch->control->cancelled() || watch->control->expired()) vips_image_set_kill(image, TRUE);
}

// A cancel is named first even when the deadline has passed as well. The time limit is the
// remaining case, so call this only when one of the two is known to hold.
std::string stopped_text(const DecodeControl& control) {
  if (control.cancelled()) return kPreviewCancelledMessage;
  return "Bilddecodierung nach Zeitlimit abgebrochen";
}

// An input file opened for reading: regular files only (a FIFO or device would block or never end).
Result<platform::Fd> open_regular_file(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before its type could be
  // checked. The type is then asked of the open descriptor, so it describes the very file that
  // will be read.
  platform::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error(platform::system_error_text(errno));
  auto st = platform::file_status_of(fd.get());
  if (!st) return Error(platform::system_error_text(errno));
  if (!st->is_regular_file()) return Error("Keine reguläre Datei: " + path);
  // Non-blocking mode was needed for the open only. Later readers expect ordinary blocking reads;
  // if the flags cannot be read, the descriptor is left as it is.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Loader class names end in the kind of input, as in VipsForeignLoadJpegSource, so they are
// compared by their beginning.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The first bytes of the file, for the checks libvips' own recognition does not make.
std::string file_head(int fd, std::size_t size) {
  // pread leaves the file offset alone, so libvips, whose duplicate shares that offset, still
  // starts at the first byte. A read error gives an empty string, which matches no signature.
  std::string head(size, '\0');
  ssize_t got = ::pread(fd, head.data(), size, 0);
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return head;
}

// The file starts with a box: four bytes of length, "ftyp" at offset 4 and the major brand at
// offset 8, hence the minimum of 12 bytes. A file that names avif only among its compatible brands
// is not caught here and goes on to libvips.
bool is_avif_head(std::string_view head) {
  if (head.size() < 12 || head.compare(4, 4, "ftyp") != 0) return false;
  std::string_view brand = head.substr(8, 4);
  return brand == "avif" || brand == "avis";
}

// The last resort when the content was not recognised. Each loader call takes over `options` and
// deletes them, so the path that calls none must do it. The thrown Error becomes a result in the
// guarded_vips around the caller.
VImage load_by_extension(const std::string& path, VSource source, vips::VOption* options) {
  std::string ext = extension_from_name(path);
  if (ext == "jpg" || ext == "jpeg") return VImage::jpegload_source(source, options);
  if (ext == "png") return VImage::pngload_source(source, options);
  if (ext == "webp") return VImage::webpload_source(source, options);
  if (ext == "tif" || ext == "tiff") return VImage::tiffload_source(source, options);
  if (ext == "gif") return VImage::gifload_source(source, options);
  if (ext == "heic" || ext == "heif" || ext == "avif") return VImage::heifload_source(source, options);
  delete options;
  throw Error("Unbekanntes Bildformat");
}

// Finds the largest of 1, 2, 4 and 8 that keeps the longer edge at or above the target. For 6000 ×
// 4000 and a target of 1000, 6000 / 2 = 3000 and 6000 / 4 = 1500 pass but 6000 / 8 = 750 does not,
// so the factor is 4. A target of 0 gives 1.
std::uint32_t jpeg_shrink_factor(std::uint32_t width, std::uint32_t height, std::uint32_t target) {
  std::uint32_t longer = std::max(width, height);
  std::uint32_t shrink = 1;
  while (shrink < 8 && target > 0 && longer / (shrink * 2) >= target) shrink *= 2;
  return shrink;
}

// Bytes of one sample: 1 for UCHAR, 2 for USHORT, 4 for FLOAT. The 64-bit type keeps the products
// built on it from being computed in int.
std::uint64_t band_bytes(VipsBandFormat format) {
  return static_cast<std::uint64_t>(vips_format_sizeof(format));
}

// Limits the number of pixels, not their bytes. The message shows the size that was passed in,
// which for a JPEG about to be shrunk is the reduced one.
Status check_pixel_budget(std::uint64_t width, std::uint64_t height) {
  if (!fits_pixel_budget(width, height)) {
    return Error("Bild ist zu groß: " + std::to_string(width) + " × " + std::to_string(height) +
                 " Pixel (höchstens " + std::to_string(kPixelBudget / 1'000'000) + " Millionen Pixel)");
  }
  return success();
}

// The most bytes one pixel may take: sixteen bands of 32-bit samples. A header that claims thousands of
// bands (a TIFF's SamplesPerPixel) passes the pixel budget, yet one row of it fills gigabytes.
constexpr std::uint64_t kMaxPixelBytes = 64;

// Four bands of 16-bit samples take 8 bytes and pass; 17 bands of 32-bit samples take 68 and fail.
Status check_pixel_depth(const VImage& image) {
  if (static_cast<std::uint64_t>(image.bands()) * band_bytes(image.format()) > kMaxPixelBytes)
    return Error("Bild ist zu groß für den Arbeitsspeicher");
  return success();
}

// Counts the picture as it would lie uncompressed in memory: 6000 × 4000 with three 8-bit bands is
// 72,000,000 bytes. The factors are widened before multiplying, since the product can exceed 32
// bits.
Status check_memory_budget(const VImage& image) {
  std::uint64_t bytes = static_cast<std::uint64_t>(image.width()) *
                        static_cast<std::uint64_t>(image.height()) *
                        static_cast<std::uint64_t>(image.bands()) * band_bytes(image.format());
  if (bytes > kDecodedBytesBudget) return Error("Bild ist zu groß für den Arbeitsspeicher");
  return success();
}

// Keeps results from nesting: a callable that returns a VImage gives Result<VImage>, while one
// that already returns Result<DecodedImage> gives exactly that.
template <class T>
struct as_result {
  using type = Result<T>;
};
template <class T>
struct as_result<Result<T>> {
  using type = Result<T>;
};

// Runs a libvips call and turns its exception into the message.
template <class Fn>
auto guarded_vips(Fn&& fn) -> typename as_result<decltype(fn())>::type {
  // VError is itself a std::exception, so its handler must stand before the general one, or its
  // text would not be cut to one line. Error is what load_by_extension throws.
  try {
    return fn();
  } catch (const VError& e) {
    return Error(image_error_text(e));
  } catch (const Error& e) {
    return e;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// Runs `fn`, which computes pixels of `image`, with the control watching: a cancel or the deadline
// kills the computation and becomes its message.
template <class Fn>
auto watched(const VImage& image, const DecodeControl& control, Fn&& fn) ->
    typename as_result<decltype(fn(image))>::type {
  // A stop that is already due is answered before any pixel work is set up.
  if (control.cancelled() || control.expired()) return Error(stopped_text(control));
  ControlWatch watch{&control};
  // The signals and the kill flag go on a copy, so that a stop does not leave the caller's image
  // marked as killed. `fn` has to compute from the image it is given; work on the original would
  // not be watched.
  VImage watched_image = image.copy();
  vips_image_set_progress(watched_image.get_image(), TRUE);
  gulong handler = g_signal_connect(watched_image.get_image(), "eval", G_CALLBACK(on_eval), &watch);
  auto result = guarded_vips([&] { return fn(watched_image); });
  // Other references may keep the copy alive after this call. A later signal would then read
  // `watch` from a stack frame that is gone.
  g_signal_handler_disconnect(watched_image.get_image(), handler);
  // A killed computation looks like any other libvips failure, so the control is asked again for
  // the real reason. A run that completed is returned even when the deadline passed at its very
  // end.
  if (!result && (control.cancelled() || control.expired())) return Error(stopped_text(control));
  return result;
}

// The budget comes first because copy_memory allocates the whole picture at once. Afterwards the
// rows can be read in any order, which a sequentially loaded image does not allow.
Result<VImage> compute_in_memory(const VImage& image, const DecodeControl& control) {
  if (auto budget = check_memory_budget(image); !budget) return budget.error();
  return watched(image, control, [](const VImage& in) { return in.copy_memory(); });
}

}  // namespace

void ensure_image_library() {
  // Threads that arrive during the first call wait until the set-up is finished, so none of them
  // sees the library half configured.
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("lumora") != 0) return;
    // The run-time code generator behind libvips' vector loops crashed the process while it
    // allocated code memory, in a preview's shrink while the import's thumbnail threads ran.
    // The plain loops give the same pixels and are only slightly slower.
    vips_vector_set_enabled(FALSE);
    // Each file is decoded once; a cache would only hold memory and could serve a replaced file.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    // Blocking the base class blocks all loaders derived from it. The allowed ones have to be
    // switched on afterwards; in the reverse order they would be blocked again.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* loader : kAllowedLoaders) vips_operation_block_set(loader, FALSE);
  });
}

std::string image_error_text(const std::exception& error) {
  std::string text = error.what();
  // libvips prefixes its domain and may add several lines: keep the first real line.
  auto end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
  // Also reached when the text begins with a line break, since the cut then leaves nothing.
  if (text.empty()) text = "Bild konnte nicht decodiert werden";
  return text;
}

// Declared ahead so that the two public entry points can call the shared decoder defined after
// them.
Result<DecodedImage> decode_image_file(const std::string& path, std::uint32_t target_edge,
                                       const DecodeControl& control, bool pict);

Result<DecodedImage> decode_image_file(const std::string& path, std::uint32_t target_edge,
                                       const DecodeControl& control) {
  return decode_image_file(path, target_edge, control, false);
}

// `pict` forces the in-memory ImageMagick route even when the file has a loader of its own; the
// AVIF check still comes first.
Result<DecodedImage> decode_pict_file(const std::string& path, std::uint32_t target_edge,
                                      const DecodeControl& control) {
  return decode_image_file(path, target_edge, control, true);
}

// Works from cheap to costly: open, look at the head, find a loader, read the header, check the
// budgets, and only then set up the reduction. Errors returned and errors thrown inside the lambda
// reach the caller in the same form.
Result<DecodedImage> decode_image_file(const std::string& path, std::uint32_t target_edge,
                                       const DecodeControl& control, bool pict) {
  ensure_image_library();
  if (control.cancelled()) return Error(kPreviewCancelledMessage);
  auto fd = open_regular_file(path);
  if (!fd) return fd.error();
  std::string head = file_head(fd->get(), 32);
  // This counts as success, with an empty image and a size of 0 × 0, so callers must test `avif`
  // before they use the rest.
  if (is_avif_head(head)) {
    DecodedImage avif;
    avif.avif = true;
    return avif;
  }
  return guarded_vips([&]() -> Result<DecodedImage> {
    // libvips keeps its own duplicate of the descriptor.
    VSource source = VSource::new_from_descriptor(fd->get());
    const char* loader = vips_foreign_find_load_source(source.get_source());
    // A search without a match leaves its text in libvips' error buffer, where it would turn up in
    // the message of a later, unrelated failure.
    vips_error_clear();
    bool buffered = false;
    std::string bytes;
    VipsBlob* blob = nullptr;
    if ((!loader && starts_with(head, "BM")) || pict) {
      // BMP (and PICT, which ffmpeg cannot read) go to ImageMagick, which only loads from memory.
      auto st = platform::file_status_of(fd->get());
      if (!st) return Error(platform::system_error_text(errno));
      if (static_cast<std::uint64_t>(st->size) > kMaxBufferedFile) return Error("Bilddatei ist zu groß");
      bytes.resize(static_cast<std::size_t>(st->size));
      ssize_t got = ::pread(fd->get(), bytes.data(), bytes.size(), 0);
      if (got < 0) return Error(platform::system_error_text(errno));
      // If the file became shorter after its size was taken, the unread tail would be zero bytes
      // posing as image data.
      bytes.resize(static_cast<std::size_t>(got));
      blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
      buffered = true;
    }
    // Gives up this function's reference on each way out, exceptions included. On the descriptor
    // route there is no blob and nothing happens.
    struct BlobRelease {
      VipsBlob* blob;
      ~BlobRelease() {
        if (blob) vips_area_unref(VIPS_AREA(blob));
      }
    } release{blob};
    // ImageMagick is accepted on the buffered route only, so a source loader of that family is
    // turned away.
    if (loader && starts_with(loader, "VipsForeignLoadMagick")) {
      return Error("Unbekanntes Bildformat");
    }
    // Makes new options each time, because the call that receives them deletes them. Sequential
    // access streams the rows from top to bottom without keeping the picture, and fail_on turns a
    // cut-off file into an error instead of a partly filled image.
    auto load_options = [] {
      return VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    };
    if (buffered) {
      // The bytes must be claimed by ImageMagick itself: a file passed in as PICT that another
      // loader recognises is refused.
      const char* buffer_loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
      vips_error_clear();
      if (!buffer_loader || !starts_with(buffer_loader, "VipsForeignLoadMagick")) {
        return Error("Unbekanntes Bildformat");
      }
    }
    VImage header = buffered ? VImage::magickload_buffer(blob, VImage::option())
                    : loader ? VImage::new_from_source(source, "", load_options())
                             : load_by_extension(path, source, load_options());
    DecodedImage decoded;
    decoded.width = static_cast<std::uint32_t>(header.width());
    decoded.height = static_cast<std::uint32_t>(header.height());
    std::string loader_name = loader ? loader : "";
    bool is_jpeg = starts_with(loader_name, "VipsForeignLoadJpeg");
    // A JPEG is charged for the size it is decoded at, not the stored one. With 12000 × 9000 and a
    // target of 1500 the factor is 8 and the check sees 1500 × 1125. Rounding up counts a partial
    // last column: 1001 / 8 gives 126.
    std::uint32_t shrink = is_jpeg ? jpeg_shrink_factor(decoded.width, decoded.height, target_edge) : 1;
    auto budget =
        check_pixel_budget((decoded.width + shrink - 1) / shrink, (decoded.height + shrink - 1) / shrink);
    if (!budget) return budget.error();
    if (auto depth = check_pixel_depth(header); !depth) return depth.error();
    if (target_edge == 0 || std::max(decoded.width, decoded.height) <= target_edge) {
      decoded.image = header;
      return decoded;
    }
    // no_rotate keeps the picture as stored; the caller applies the orientation separately, and it
    // would otherwise be turned twice. VIPS_SIZE_DOWN rules out enlarging. An image of 6000 × 4000
    // with an edge of 1500 becomes 1500 × 1000.
    auto thumb_options = [&] {
      return VImage::option()
          ->set("height", static_cast<int>(target_edge))
          ->set("size", VIPS_SIZE_DOWN)
          ->set("no_rotate", true)
          ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
    };
    // Starting again from the blob or the source, rather than from `header`, lets the loader
    // reduce while it decodes. Without a recognised loader only the image already opened can be
    // reduced.
    if (buffered) {
      decoded.image = VImage::thumbnail_buffer(blob, static_cast<int>(target_edge), thumb_options());
    } else if (loader) {
      decoded.image = VImage::thumbnail_source(source, static_cast<int>(target_edge), thumb_options());
    } else {
      decoded.image = header.thumbnail_image(static_cast<int>(target_edge), thumb_options());
    }
    return decoded;
  });
}

Result<std::pair<std::uint32_t, std::uint32_t>> image_pixel_dimensions(const std::string& path) {
  // A lazy decode at full size reads the header only; the pixels are never computed.
  auto decoded = decode_image_file(path, 0, DecodeControl{});
  if (!decoded) return decoded.error();
  // No size is known for an AVIF at this point, so it becomes an error instead of an answer of 0 ×
  // 0.
  if (decoded->avif) return Error("Unbekanntes Bildformat");
  return std::pair{decoded->width, decoded->height};
}

// Turns are clockwise and come before the flip. For 5, the pixel at column x, row y ends at column
// y, row x. Values 5 to 8 swap the edges, so 4000 × 3000 becomes 3000 × 4000.
VImage apply_image_orientation(const VImage& image, std::optional<std::uint32_t> orientation) {
  switch (orientation.value_or(1)) {
    case 2:
      return image.flip(VIPS_DIRECTION_HORIZONTAL);
    case 3:
      return image.rot(VIPS_ANGLE_D180);
    case 4:
      return image.flip(VIPS_DIRECTION_VERTICAL);
    case 5:
      return image.rot(VIPS_ANGLE_D90).flip(VIPS_DIRECTION_HORIZONTAL);
    case 6:
      return image.rot(VIPS_ANGLE_D90);
    case 7:
      return image.rot(VIPS_ANGLE_D270).flip(VIPS_DIRECTION_HORIZONTAL);
    case 8:
      return image.rot(VIPS_ANGLE_D270);
    default:
      return image;
  }
}

Result<VImage> fit_within(const VImage& image, std::uint32_t edge) {
  // Both edges have to fit: 800 × 600 with an edge of 600 is still reduced, to 600 × 450.
  if (edge == 0 || (static_cast<std::uint32_t>(image.width()) <= edge &&
                    static_cast<std::uint32_t>(image.height()) <= edge)) {
    return image;
  }
  return guarded_vips([&] {
    return image.thumbnail_image(static_cast<int>(edge), VImage::option()
                                                             ->set("height", static_cast<int>(edge))
                                                             ->set("size", VIPS_SIZE_DOWN)
                                                             ->set("no_rotate", true));
  });
}

namespace {

// 8-bit sRGB, three bands: CMYK and grey converted, deeper samples scaled, alpha dropped.
VImage to_srgb8(const VImage& image) {
  VImage out = image;
  // The conversion has to precede the cast, which clips values above 255 instead of scaling 16-bit
  // samples down.
  if (out.interpretation() != VIPS_INTERPRETATION_sRGB) out = out.colourspace(VIPS_INTERPRETATION_sRGB);
  if (out.bands() > 3) out = out.extract_band(0, VImage::option()->set("n", 3));
  // The first band is repeated three times; the second of a two-band image is dropped.
  if (out.bands() < 3) out = out.extract_band(0).bandjoin(out.extract_band(0)).bandjoin(out.extract_band(0));
  if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
  return out;
}

}  // namespace

Result<std::string> encode_jpeg(const VImage& image, int quality, const DecodeControl& control) {
  // This only sets up the conversion. Its pixels are computed during the write below, so a cancel
  // or the deadline covers decoding, conversion and compression together.
  auto rgb = guarded_vips([&] { return to_srgb8(image); });
  if (!rgb) return rgb.error();
  return watched(*rgb, control, [&](const VImage& in) {
    void* buffer = nullptr;
    std::size_t size = 0;
    in.write_to_buffer(".jpg", &buffer, &size, VImage::option()->set("Q", quality)->set("strip", true));
    std::string bytes(static_cast<const char*>(buffer), size);
    // The saver hands over memory from GLib's allocator, which has to go back through g_free.
    g_free(buffer);
    return bytes;
  });
}

std::optional<std::string> icc_profile_of(const VImage& image) {
  // Type 0 means that the field is absent, the ordinary case for an image without a profile.
  if (vips_image_get_typeof(image.get_image(), VIPS_META_ICC_NAME) == 0) return std::nullopt;
  const void* data = nullptr;
  std::size_t size = 0;
  if (vips_image_get_blob(image.get_image(), VIPS_META_ICC_NAME, &data, &size) != 0) {
    vips_error_clear();
    return std::nullopt;
  }
  // The blob still belongs to the image, so it is copied; the explicit size keeps the zero bytes a
  // profile contains.
  return std::string(static_cast<const char*>(data), size);
}

// The signature fills four characters, hence the space after "RGB"; a grey profile has "GRAY"
// there. Fewer than 20 bytes cannot hold it and give false.
bool is_rgb_icc_profile(std::string_view profile) {
  // The data colour space signature lies at offset 16 of the header.
  return profile.size() >= 20 && profile.substr(16, 4) == "RGB ";
}

namespace {

// The profile cut into APP2 segments: "ICC_PROFILE\0", the chunk's number and the count, then up
// to 65,519 bytes of the profile each (the most one segment's 16-bit length leaves).
std::string icc_app2_segments(const std::string& profile) {
  // The segment's length counts its own 2 bytes and the 14 of identifier and numbering, but not
  // the marker: 65,535 − 16 = 65,519.
  constexpr std::size_t kChunk = 65519;
  // Rounds up: 100,000 bytes take two segments, of 65,519 and 34,481 bytes.
  const std::size_t count = (profile.size() + kChunk - 1) / kChunk;
  std::string out;
  // The count has a single byte in each segment. Above 255 chunks the loop does not run and the
  // result is empty; encode_jpeg_with_profile rejects such a profile beforehand.
  for (std::size_t i = 0; i < count && count <= 255; ++i) {
    const std::string_view part = std::string_view(profile).substr(i * kChunk, kChunk);
    const std::size_t length = 2 + 14 + part.size();
    out += "\xFF\xE2";
    // High byte first: the 34,481-byte chunk has length 34,497, written as 86 C1.
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    // The explicit length of 12 includes the closing zero byte, which appending a plain C string
    // would drop.
    out.append("ICC_PROFILE\0", 12);
    // Chunks are numbered from 1, not 0.
    out += static_cast<char>(i + 1);
    out += static_cast<char>(count);
    out += part;
  }
  return out;
}

// `options` makes the saver's options; they are made only when the saver runs, which takes them.
template <class Options>
Result<std::string> encoded(const VImage& image, const char* suffix, const DecodeControl& control,
                            Options&& options) {
  return watched(image, control, [&](const VImage& in) {
    void* buffer = nullptr;
    std::size_t size = 0;
    in.write_to_buffer(suffix, &buffer, &size, options()->set("strip", true));
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
  });
}

}  // namespace

Result<std::string> encode_jpeg_with_profile(const VImage& image, int quality, const std::string& profile,
                                             const DecodeControl& control) {
  auto jpeg = encode_jpeg(image, quality, control);
  if (!jpeg || profile.empty()) return jpeg;
  // 255 × 65,519 = 16,707,345 bytes is the most that the one-byte chunk count can describe.
  if (profile.size() > 255u * 65519u) return Error("Farbprofil ist zu groß für eine JPEG-Datei");
  // The first two bytes are the start-of-image marker, which must stay in front. encode_jpeg has
  // stripped the metadata, so the inserted profile is the only one.
  return jpeg->substr(0, 2) + icc_app2_segments(profile) + jpeg->substr(2);
}

Result<std::string> encode_as_decoded(const VImage& image, StillFormat format, const DecodeControl& control) {
  switch (format) {
    case StillFormat::Jpeg:
      return encoded(image, ".jpg", control, [] { return VImage::option()->set("Q", 75); });
    case StillFormat::Png:
      return encoded(image, ".png", control, [] { return VImage::option(); });
    case StillFormat::Webp:
      return encoded(image, ".webp", control, [] { return VImage::option()->set("lossless", true); });
  }
  // Reached only by a value outside the enumeration, since each case above returns.
  return Error("Unbekanntes Bildformat");
}

Result<VImage> upright_image(const VImage& image, std::optional<std::uint32_t> orientation,
                             const DecodeControl& control) {
  const std::uint32_t turn = orientation.value_or(1);
  // A mirror across the vertical axis keeps the order of the rows; every other turn does not.
  if (turn <= 2 || turn > 8) return guarded_vips([&] { return apply_image_orientation(image, orientation); });
  // A sequential loader delivers its rows once, from the top, whereas a half turn needs the last
  // row first. With the picture in memory the order no longer matters.
  auto whole = compute_in_memory(image, control);
  if (!whole) return whole.error();
  return guarded_vips([&] { return apply_image_orientation(*whole, orientation); });
}

Result<std::string> encode_rgba_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                                    const DecodeControl& control) {
  // The pixels come from the caller, so no decoder need have started the library yet.
  ensure_image_library();
  auto image = guarded_vips([&] {
    // libvips uses the caller's pixels in place, so they must stay unchanged until this function
    // returns; the PNG is finished by then. The leading size_t keeps the byte count from being
    // multiplied in 32 bits.
    VImage in = VImage::new_from_memory(const_cast<std::uint8_t*>(pixels),
                                        static_cast<std::size_t>(width) * height * 4, static_cast<int>(width),
                                        static_cast<int>(height), 4, VIPS_FORMAT_UCHAR);
    // Plain memory says nothing about colour, so the image is labelled as sRGB; this changes the
    // header, not the samples.
    return in.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  });
  if (!image) return image.error();
  return watched(*image, control, [](const VImage& in) {
    void* buffer = nullptr;
    std::size_t size = 0;
    in.write_to_buffer(".png", &buffer, &size, VImage::option()->set("strip", true));
    std::string bytes(static_cast<const char*>(buffer), size);
    g_free(buffer);
    return bytes;
  });
}

Result<VImage> decode_rgb8(const std::string& path, const DecodeControl& control) {
  auto decoded = decode_image_file(path, 0, control);
  if (!decoded) return decoded.error();
  if (decoded->avif) return Error("AVIF wird hier nicht decodiert");
  return rgb8_in_memory(decoded->image, control);
}

Result<VImage> rgb8_in_memory(const VImage& image, const DecodeControl& control) {
  // Converting first means the memory budget is measured on three 8-bit bands: a 16-bit RGBA pixel
  // takes 8 bytes before and 3 after.
  auto rgb = guarded_vips([&] { return to_srgb8(image); });
  if (!rgb) return rgb.error();
  return compute_in_memory(*rgb, control);
}

Result<VImage> rgba8_in_memory(const VImage& image, const DecodeControl& control) {
  auto rgba = guarded_vips([&] {
    VImage out = image;
    // The conversion to sRGB carries the alpha band along and scales 16-bit samples to 8 bits.
    if (out.interpretation() != VIPS_INTERPRETATION_sRGB) out = out.colourspace(VIPS_INTERPRETATION_sRGB);
    if (out.bands() < 3)
      out = out.extract_band(0).bandjoin(out.extract_band(0)).bandjoin(out.extract_band(0));
    // Comes after the widening to three bands, so that grey images get their alpha here too; 255
    // is fully opaque in 8 bits.
    if (out.bands() == 3) out = out.bandjoin_const({255.0});
    if (out.bands() > 4) out = out.extract_band(0, VImage::option()->set("n", 4));
    if (out.format() != VIPS_FORMAT_UCHAR) out = out.cast(VIPS_FORMAT_UCHAR);
    return out;
  });
  if (!rgba) return rgba.error();
  return compute_in_memory(*rgba, control);
}

Result<std::string> read_file_range(const std::string& path, std::uint64_t at, std::size_t size) {
  auto fd = open_regular_file(path);
  if (!fd) return fd.error();
  std::string bytes(size, '\0');
  std::size_t got = 0;
  // A single pread may deliver less than asked. If 60 of 100 bytes at offset 4096 arrive, the next
  // round asks for 40 at 4156. An interrupted call is repeated from the same place.
  while (got < size) {
    ssize_t n = ::pread(fd->get(), bytes.data() + got, size - got, static_cast<off_t>(at + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(platform::system_error_text(errno));
    }
    // Zero marks the end of the file, so an offset beyond it gives an empty string and not an
    // error.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Status write_file_replacing(const std::string& path, const std::string& bytes) {
  return platform::write_file_atomically(path, bytes, 0666);
}

}  // namespace lumora::media
