/*
 * Turns a HEIC file into an 8-bit sRGB PNG, reduced to a longest edge if one is given. lm_heic_sdr
 * drives the steps in a fixed order: check the output path, open the input, let libheif read it
 * through descriptor callbacks, judge the declared size, decode, convert colours, scale and write.
 * From the decode on, the picture travels as one Bitmap. A failing step ends the run with its own
 * number, which run_heic_sdr_child_mode turns into a message. limit_heic_child_resources changes
 * the whole process it runs in, so it belongs before the decoding, in a process made for this job.
 */
#include "bridge/heic_sdr.h"

#include <fcntl.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/pixel_budget.h"
#include "platform/files.h"
#include "platform/regular_file.h"

namespace lumora::bridge {

// Soft and hard limits are lowered together for memory, so an unprivileged process cannot raise
// its limit again.
void limit_heic_child_resources() {
  // A file that gets past the pixel budget (a decoder allocating more than the declared size)
  // meets these: an allocation failure or SIGXCPU ends the child, never the machine.
  rlimit memory{kHeicChildAddressSpace, kHeicChildAddressSpace};
  setrlimit(RLIMIT_AS, &memory);
  // Counts processor time, not wall time. The soft limit sends SIGXCPU; if the process survives
  // that, the hard limit kills it five seconds later.
  rlimit cpu{kHeicChildCpuSeconds, kHeicChildCpuSeconds + 5};
  setrlimit(RLIMIT_CPU, &cpu);
}

bool is_heic_output_path(std::string_view path) {
  // Relative paths would land in whatever folder the child runs in, and "/" or "dir/" name no file.
  if (!path.starts_with('/')) return false;
  // The leading slash checked above guarantees that rfind finds something: "/a/b.png" gives
  // "b.png", "/a/" gives an empty name.
  std::string_view name = path.substr(path.rfind('/') + 1);
  return !name.empty() && name != "." && name != "..";
}

// Accepts one optional plus sign followed by decimal digits only: "+300" gives 300, while "", "+",
// "-1" and " 5" give nullopt. "0" is valid and later means no reduction.
std::optional<std::uint32_t> check_heic_sdr_arguments(std::string_view size) {
  if (!size.empty() && size.front() == '+') size.remove_prefix(1);
  if (size.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : size) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is below 2^32 before the next multiplication and cannot
    // overflow 64 bits, however long the text. 4294967295 passes, 4294967296 does not.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Never enlarges: an edge of 0 or one at least as long as the longer side returns the size
// unchanged. For 4032 × 3024 and an edge of 1024 the scale is about 0.254, giving 1024 × 768.
Size heic_target_size(std::uint32_t w, std::uint32_t h, std::uint32_t max_edge) {
  std::uint32_t longer = w > h ? w : h;
  if (max_edge == 0 || max_edge >= longer) return {w, h};
  double scale = static_cast<double>(max_edge) / static_cast<double>(longer);
  auto side = [&](std::uint32_t v) {
    double r = std::round(scale * static_cast<double>(v));  // std::round: halves away from zero
    // A very narrow image keeps one pixel: 10000 × 10 at an edge of 100 would round its short side
    // from 0.1 to 0, and scale_down divides by both sides.
    return r < 1 ? 1u : static_cast<std::uint32_t>(r);
  };
  return {side(w), side(h)};
}

// nullopt means success; otherwise the text carries the step number returned by lm_heic_sdr.
std::optional<std::string> run_heic_sdr_child_mode(const std::string& input_path,
                                                   const std::string& output_path, std::uint32_t size) {
  // A path with an embedded NUL cannot be passed on as a C string.
  if (input_path.find('\0') != std::string::npos || output_path.find('\0') != std::string::npos) {
    return std::string("nul byte found in provided data");
  }
  int code = lm_heic_sdr(input_path.c_str(), output_path.c_str(), size);
  if (code == 0) return std::nullopt;
  return "HEIC-SDR-Decodierung fehlgeschlagen (Schritt " + std::to_string(code) + ")";
}

namespace {

// This deleter and the next three let unique_ptr release libheif's C objects on every early return
// of lm_heic_sdr.
struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// Straight RGBA, 8 bits per channel, rows without padding.
struct Bitmap {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Holds width * height * 4 bytes; pixel (x, y) starts at (y * width + x) * 4.
  std::vector<std::uint8_t> pixels;
};

// Converts an embedded ICC profile (Display P3 on phones) to sRGB; images without one are taken as sRGB.
bool convert_to_srgb(const heif_image_handle* handle, Bitmap& bitmap) {
  if (heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_prof &&
      heif_image_handle_get_color_profile_type(handle) != heif_color_profile_type_rICC) {
    return true;
  }
  std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0) return true;
  std::vector<std::uint8_t> icc(size);
  // A profile that cannot be fetched counts as success, like a missing one, and the pixels stay
  // unchanged.
  if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return true;
  cmsHPROFILE source = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (!source) return true;  // an unreadable profile: keep the values as they are
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // Input and output share one layout, which lets the rows be converted in place. The flag carries
  // alpha across, since Little CMS does not colour-convert that channel.
  cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_RGBA_8, srgb, TYPE_RGBA_8,
                                               INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA);
  // No transform can be made when the profile does not describe RGB data, for example a grey one;
  // the caller then stops with step 5.
  bool ok = transform != nullptr;
  if (transform) {
    for (std::uint32_t y = 0; y < bitmap.height; ++y) {
      std::uint8_t* row = bitmap.pixels.data() + static_cast<std::size_t>(y) * bitmap.width * 4;
      cmsDoTransform(transform, row, row, bitmap.width);
    }
    cmsDeleteTransform(transform);
  }
  cmsCloseProfile(srgb);
  cmsCloseProfile(source);
  return ok;
}

// Area-averaging reduction on premultiplied values, so that transparent pixels do not bleed colour.
Bitmap scale_down(const Bitmap& src, Size target) {
  Bitmap out;
  out.width = target.width;
  out.height = target.height;
  out.pixels.assign(static_cast<std::size_t>(target.width) * target.height * 4, 0);
  // Source pixels per target pixel, often fractional. Going from 3 pixels to 2 gives 1.5: the
  // first target takes pixel 0 whole and half of pixel 1, the second takes the other half and
  // pixel 2.
  const double sx = static_cast<double>(src.width) / target.width;
  const double sy = static_cast<double>(src.height) / target.height;
  std::vector<double> acc(static_cast<std::size_t>(target.width) * 4);
  for (std::uint32_t ty = 0; ty < target.height; ++ty) {
    std::fill(acc.begin(), acc.end(), 0.0);
    const double y0 = ty * sy, y1 = (ty + 1) * sy;
    // The test against src.height matters when rounding puts y1 slightly past the last row.
    for (auto y = static_cast<std::uint32_t>(y0); y < src.height && y < y1; ++y) {
      // The part of source row y that lies inside this target row, at most 1; the columns are
      // weighted the same way below.
      const double wy = std::min<double>(y + 1, y1) - std::max<double>(y, y0);
      const std::uint8_t* row = src.pixels.data() + static_cast<std::size_t>(y) * src.width * 4;
      for (std::uint32_t tx = 0; tx < target.width; ++tx) {
        const double x0 = tx * sx, x1 = (tx + 1) * sx;
        double* a = &acc[static_cast<std::size_t>(tx) * 4];
        for (auto x = static_cast<std::uint32_t>(x0); x < src.width && x < x1; ++x) {
          const double w = wy * (std::min<double>(x + 1, x1) - std::max<double>(x, x0));
          const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
          const double alpha = p[3] / 255.0;
          a[0] += w * p[0] * alpha;
          a[1] += w * p[1] * alpha;
          a[2] += w * p[2] * alpha;
          a[3] += w * p[3];
        }
      }
    }
    // The weights gathered for one target pixel add up to this area, so dividing by it gives the
    // mean.
    const double area = sx * sy;
    for (std::uint32_t tx = 0; tx < target.width; ++tx) {
      const double* a = &acc[static_cast<std::size_t>(tx) * 4];
      std::uint8_t* o = out.pixels.data() + (static_cast<std::size_t>(ty) * target.width + tx) * 4;
      const double alpha = a[3] / area;
      for (int c = 0; c < 3; ++c) {
        // Undoes the premultiplication. Half opaque red 200 and half transparent average to 100
        // with alpha 127.5, and 100 / 0.5 restores 200. Fully transparent pixels become black
        // instead of dividing by zero.
        double v = alpha > 0 ? a[c] / area / (alpha / 255.0) : 0.0;
        o[c] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
      o[3] = static_cast<std::uint8_t>(std::clamp(std::lround(alpha), 0L, 255L));
    }
  }
  return out;
}

// libheif reads the input through this, from the descriptor that was checked to be a regular file.
struct DescriptorSource {
  // Borrowed, not closed here: the owner in lm_heic_sdr must outlive the reading.
  int fd = -1;
  std::int64_t size = 0;
  std::int64_t position = 0;
};

heif_reader descriptor_reader() {
  heif_reader reader{};
  reader.reader_api_version = 1;
  reader.get_position = [](void* user) { return static_cast<DescriptorSource*>(user)->position; };
  reader.read = [](void* data, std::size_t size, void* user) {
    auto* source = static_cast<DescriptorSource*>(user);
    auto* out = static_cast<char*>(data);
    while (size > 0) {
      // pread takes its offset from position and leaves the descriptor's own offset alone. A short
      // read continues the loop: 60 of 100 bytes leave 40 to fetch from 60 further on.
      ssize_t n = pread(source->fd, out, size, source->position);
      if (n < 0 && errno == EINTR) continue;
      // End of file before the requested bytes have arrived is an error too, as when the file
      // shrinks after its size was taken.
      if (n <= 0) return 1;
      out += n;
      size -= static_cast<std::size_t>(n);
      source->position += n;
    }
    return 0;
  };
  reader.seek = [](std::int64_t position, void* user) {
    auto* source = static_cast<DescriptorSource*>(user);
    // A position equal to size is allowed; it is the end of the file.
    if (position < 0 || position > source->size) return 1;
    source->position = position;
    return 0;
  };
  // The size is fixed when the source is set up, so this answers at once and never waits for
  // growth.
  reader.wait_for_file_size = [](std::int64_t target, void* user) {
    return target > static_cast<DescriptorSource*>(user)->size ? heif_reader_grow_status_size_beyond_eof
                                                               : heif_reader_grow_status_size_reached;
  };
  return reader;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes to a temporary file beside the target and renames it, so a reader never sees half a PNG.
int write_png(const Bitmap& bitmap, const char* output_path) {
  std::string temp = std::string(output_path) + ".partial-XXXXXX";
  // mkstemp fills in the X characters in place, so temp then holds the real name for the rename
  // and the unlinks. It creates the file readable and writable by its owner only, and the rename
  // keeps that mode.
  int fd = mkstemp(temp.data());
  if (fd < 0) return 6;
  std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "wb"));
  // Until fdopen succeeds the descriptor has no other owner and must be closed by hand; afterwards
  // closing the FILE closes it.
  if (!file) {
    ::close(fd);
    unlink(temp.c_str());
    return 6;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    file.reset();
    unlink(temp.c_str());
    return 7;
  }
  // libpng reports errors in the calls below, such as a full disk, by jumping back here. The jump
  // runs no destructors, so keep objects that need one out of the code between.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    file.reset();
    unlink(temp.c_str());
    return 7;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, bitmap.width, bitmap.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(png, info, PNG_sRGB_INTENT_RELATIVE);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < bitmap.height; ++y) {
    png_write_row(png, bitmap.pixels.data() + static_cast<std::size_t>(y) * bitmap.width * 4);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Data goes to disk before the rename, so that a crash does not leave the final name on an
  // incomplete file.
  bool flushed = std::fflush(file.get()) == 0 && fsync(fileno(file.get())) == 0;
  // release hands the FILE over, so its close result can be checked and the unique_ptr does not
  // close it again.
  bool closed = std::fclose(file.release()) == 0;
  if (!flushed || !closed || std::rename(temp.c_str(), output_path) != 0) {
    unlink(temp.c_str());
    return 7;
  }
  return 0;
}

}  // namespace
}  // namespace lumora::bridge

// Returns 0 on success, 1 for bad paths, 2 for unreadable input, 3 for a refused or undecodable
// image, 4 for lack of memory, 5 for colour conversion, 6 for the temporary file and 7 for writing
// the PNG.
extern "C" int lm_heic_sdr(const char* input_path, const char* output_path, std::uint32_t max_edge) {
  using namespace lumora::bridge;
  if (!input_path || !output_path || !is_heic_output_path(output_path)) return 1;

  // A FIFO or a device would block or feed the decoder for ever: only a regular file is read, and
  // it is read from the descriptor that was checked.
  auto input = lumora::platform::open_regular_file(input_path);
  if (!input) return 2;
  auto st = lumora::platform::file_status_of(input->get());
  if (!st) return 2;
  DescriptorSource source{input->get(), static_cast<std::int64_t>(st->size), 0};
  const heif_reader reader = descriptor_reader();

  // Declared after input, source and reader, hence destroyed before them: the context goes on
  // using them while it decodes.
  std::unique_ptr<heif_context, ContextDeleter> ctx(heif_context_alloc());
  if (!ctx) return 2;
  // Hostile files must fail, not exhaust memory: cap each side here and the area below.
  heif_context_set_maximum_image_size_limit(ctx.get(), 1 << 15);
  if (heif_context_read_from_reader(ctx.get(), &reader, &source, nullptr).code != heif_error_Ok) return 2;

  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &raw_handle).code != heif_error_Ok) return 3;
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw_handle);
  // The declared size of the whole image (for a grid, of all its tiles together), before any
  // decoding: a few bytes of grid can name one tile thousands of times.
  const int declared_width = heif_image_handle_get_width(handle.get());
  const int declared_height = heif_image_handle_get_height(handle.get());
  // The sign is tested first, because a negative int cast to 64 bits unsigned would become a huge
  // number.
  if (declared_width <= 0 || declared_height <= 0 ||
      !lumora::fits_pixel_budget(static_cast<std::uint64_t>(declared_width),
                                 static_cast<std::uint64_t>(declared_height))) {
    return 3;
  }

  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  options->ignore_transformations = 1;  // stored orientation; callers apply the EXIF orientation
  options->convert_hdr_to_8bit = 1;
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA,
                        options.get())
          .code != heif_error_Ok) {
    return 3;
  }
  std::unique_ptr<heif_image, ImageDeleter> image(raw_image);

  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The decoded image's own size, not the declared one, decides how much is allocated and copied.
  int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!plane || w <= 0 || h <= 0 ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
    return 3;
  }

  Bitmap decoded;
  decoded.width = static_cast<std::uint32_t>(w);
  decoded.height = static_cast<std::uint32_t>(h);
  try {
    decoded.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  } catch (const std::bad_alloc&) {
    return 4;
  }
  // Copied row by row because libheif may pad its rows: stride can exceed w * 4, while Bitmap has
  // no padding.
  for (int y = 0; y < h; ++y) {
    std::memcpy(decoded.pixels.data() + static_cast<std::size_t>(y) * w * 4,
                plane + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(w) * 4);
  }
  // Frees libheif's copy before the scaling allocates more; plane is invalid from here on.
  image.reset();
  if (!convert_to_srgb(handle.get(), decoded)) return 5;

  Size target = heic_target_size(decoded.width, decoded.height, max_edge);
  if (target.width != decoded.width || target.height != decoded.height) {
    try {
      // Source and result exist side by side until the assignment, so memory for both is needed.
      decoded = scale_down(decoded, target);
    } catch (const std::bad_alloc&) {
      return 4;
    }
  }
  return write_png(decoded, output_path);
}
