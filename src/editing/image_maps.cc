/*
 * Computes normal and specular maps from catalogued pictures and saves them as PNG files. Both
 * public generators hand a `MapMaker` to `generate_maps`, which resolves and decodes one source
 * after another and gives the maker the pixels together with a `WriteMap` callback. Each call of
 * that callback encodes a map, writes it beside the source, registers it and appends the record to
 * the shared result list. The pixel functions touch neither files nor database and can be used on
 * any RGBA buffer of the right size.
 */
#include "editing/image_maps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string_view>

#include "catalog/database.h"
#include "core/file_types.h"
#include "core/time.h"
#include "core/utf8.h"
#include "editing/generated_outputs.h"
#include "media/exif.h"
#include "media/image_input.h"
#include "media/preview_render.h"
#include "platform/files.h"

namespace lumora::editing {

namespace {

namespace fs = std::filesystem;

// `pixels` holds exactly width × height × 4 bytes without padding between rows; pixel (x, y)
// starts at (y × width + x) × 4.
struct RgbaImage {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads three bytes, red, green and blue, and leaves alpha alone. The weights add up to 1, so
// black gives 0 and white 1, while pure green gives 0.7152. The stored values are weighted as they
// are, without undoing their gamma curve.
float luminance(const std::uint8_t* p) {
  return (0.2126f * static_cast<float>(p[0]) + 0.7152f * static_cast<float>(p[1]) +
          0.0722f * static_cast<float>(p[2])) /
         255.0f;
}

// Clamping comes before the cast because converting a float outside the range of a byte is
// undefined. Halves round away from zero: 127.5 becomes 128.
std::uint8_t to_byte(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

// Pictures turned upright as their EXIF orientation says. The shared decoder reads them with their alpha;
// HEIC, PSD and AVIF come through the preview decoders (in a child or through ffmpeg), which give them
// opaque.
Result<RgbaImage> decode_rgba(const std::string& path) {
  const media::DecodeControl control = media::whole_picture_control();
  vips::VImage image;
  bool through_preview = is_heic_file(path) || extension_from_name(path) == "psd";
  if (!through_preview) {
    auto decoded = media::decode_image_file(path, 0, control);
    if (!decoded) return decoded.error();
    through_preview = decoded->avif;
    image = decoded->image;
  }
  if (through_preview) {
    auto decoded = media::decode_preview_source(path, nullptr);
    if (!decoded) return decoded.error();
    image = decoded->image;
  }
  // The map carries no orientation tag: its pixels stand upright, as the source is shown.
  auto upright = media::upright_image(image, media::exif_orientation(path), control);
  if (!upright) return upright.error();
  auto rgba = media::rgba8_in_memory(*upright, control);
  if (!rgba) return rgba.error();
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(rgba->width());
  out.height = static_cast<std::uint32_t>(rgba->height());
  const auto* data = static_cast<const std::uint8_t*>(rgba->data());
  // The bytes are copied because `rgba` ends with this function. The cast widens the product
  // first: 40000 × 30000 × 4 is 4.8 billion and would wrap in 32 bits.
  out.pixels.assign(data, data + static_cast<std::size_t>(out.width) * out.height * 4);
  return out;
}

// Puts the PNG beside the source as "{base}.png", else "{base}-1.png" … "{base}-9999.png", else
// "{base}-{unix seconds}.png", never over anything that stands there.
Result<std::string> write_beside(const std::string& source, std::string_view suffix, const std::string& png) {
  fs::path folder = fs::path(source).parent_path();
  // A bare file name without a folder part is refused here.
  if (folder.empty()) return Error("Ausgabeordner konnte nicht bestimmt werden");
  std::string stem = fs::path(source).stem().string();
  // The fallback keeps the new name valid UTF-8 and never empty before the suffix.
  if (stem.empty() || !is_valid_utf8(stem)) stem = "Bild";
  const std::string base = stem + "-" + std::string(suffix);
  // 10001 counts the plain name, the numbers 1 to 9999 and the one with the time, so it has to
  // change together with the 10000 below. For "rock.jpg" and "N5" the first tries are
  // "rock-N5.png" and "rock-N5-1.png".
  return write_generated_file(folder.string(), png, 10001, [&](int n) {
    std::string name = n == 0      ? base + ".png"
                       : n < 10000 ? base + "-" + std::to_string(n) + ".png"
                                   : base + "-" + std::to_string(now_timestamp()) + ".png";
    return (folder / name).string();
  });
}

// Registers a written map as the source's neighbour and answers with its record.
Result<GeneratedOutput> register_map(runtime::Runtime& app, db::Connection& db, const CatalogState& state,
                                     std::int64_t source_id, const std::string& path) {
  auto id = import_generated_image(app, db, state, path);
  if (!id) return id.error();
  return place_generated_output(db, source_id, *id, path);
}

// Writes one map of the current source under its suffix, registers it and records its answer.
using WriteMap = std::function<Status(std::string_view suffix, const std::vector<std::uint8_t>& pixels)>;
// What one kind of map does with a decoded source: the maps it writes, or a refusal.
using MapMaker = std::function<Status(const RgbaImage& image, const WriteMap& write)>;

// Handles the ids in the order given, over one connection, with one decoded source in memory at a
// time. An id listed twice is processed twice, and its second set of maps gets the next free
// names.
Result<std::vector<GeneratedOutput>> generate_maps(runtime::Runtime& app, const CatalogState& state,
                                                   const std::vector<std::int64_t>& asset_ids,
                                                   const MapMaker& make) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  std::vector<GeneratedOutput> outputs;
  for (std::int64_t id : asset_ids) {
    auto path = asset_path_for_id(*db, id);
    if (!path) return path.error();
    if (!platform::exists(*path)) return Error("Originaldatei nicht gefunden: " + to_utf8_lossy(*path));
    auto image = decode_rgba(*path);
    if (!image) return image.error();
    // Captures the path, image and id of this round by reference, so a maker may call it while it
    // runs but must not keep it.
    WriteMap write = [&](std::string_view suffix, const std::vector<std::uint8_t>& pixels) -> Status {
      auto png =
          media::encode_rgba_png(pixels.data(), image->width, image->height, media::whole_picture_control());
      if (!png) return png.error();
      auto written = write_beside(*path, suffix, *png);
      if (!written) return written.error();
      auto output = register_map(app, *db, state, id, *written);
      if (!output) return output.error();
      // Reached after the file is written and catalogued, so the list holds complete records in
      // the order of writing.
      outputs.push_back(std::move(*output));
      return success();
    };
    if (auto made = make(*image, write); !made) return made.error();
  }
  return outputs;
}

}  // namespace

// `rgba` must hold width × height × 4 bytes, as the loops index it unchecked. With a width or
// height of 0 no pixel is visited and the result is empty.
std::vector<std::uint8_t> normal_map_pixels(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                            std::uint32_t height, unsigned strength) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  const float s = static_cast<float>(strength);
  auto lum = [&](std::uint32_t x, std::uint32_t y) {
    return luminance(&rgba[(static_cast<std::size_t>(y) * width + x) * 4]);
  };
  for (std::uint32_t y = 0; y < height; ++y) {
    // Indices are held inside the picture before subtracting, as 0 - 1 would wrap in unsigned
    // arithmetic. In a picture of one row, `up` and `down` are the same row and the vertical
    // gradient is 0.
    const std::uint32_t up = y == 0 ? 0 : y - 1;
    const std::uint32_t down = y + 1 >= height ? height - 1 : y + 1;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t left = x == 0 ? 0 : x - 1;
      const std::uint32_t right = x + 1 >= width ? width - 1 : x + 1;
      const float tl = lum(left, up), tc = lum(x, up), tr = lum(right, up);
      const float ml = lum(left, y), mr = lum(right, y);
      const float bl = lum(left, down), bc = lum(x, down), br = lum(right, down);
      // Positive where the picture gets brighter to the right, and within -4 to 4 because
      // brightness lies between 0 and 1.
      const float gx = (tr + 2.0f * mr + br) - (tl + 2.0f * ml + bl);
      const float gy = (bl + 2.0f * bc + br) - (tl + 2.0f * tc + tr);
      // The factor 0.25 brings the gradient back to -1 to 1 before the strength scales it. Rows
      // count downwards, hence the opposite sign for `ny`: green points up in the picture.
      const float nx = -0.25f * s * gx;
      const float ny = 0.25f * s * gy;
      // The 1 is the normal's z part and keeps the root at 1 or more, so the division is always
      // defined. Flat areas give (128, 128, 255). A full step from black on the left to white on
      // the right at strength 5 has nx = -5 and k ≈ 0.196, which gives (2, 128, 153).
      const float k = 1.0f / std::sqrt(nx * nx + ny * ny + 1.0f);
      const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 4;
      out[at] = to_byte((0.5f * nx * k + 0.5f) * 255.0f);
      out[at + 1] = to_byte((0.5f * ny * k + 0.5f) * 255.0f);
      out[at + 2] = to_byte((0.5f * k + 0.5f) * 255.0f);
      out[at + 3] = rgba[at + 3];
    }
  }
  return out;
}

std::uint8_t specular_value(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  const std::uint8_t pixel[3] = {r, g, b};
  // 0.46 is the distance from 0.34 to 0.8. The clamp must precede `pow`, which returns NaN for a
  // negative base with the exponent 1.5. Grey 145 has a brightness of 0.569, v ≈ 0.497, and ends
  // as 89.
  const float v = std::clamp((luminance(pixel) - 0.34f) / 0.46f, 0.0f, 1.0f);
  return to_byte(std::pow(v, 1.5f) * 255.0f);
}

std::vector<std::uint8_t> specular_map_pixels(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size());
  // Testing `at + 3` stops before an incomplete last pixel, whose bytes stay 0, and works for an
  // empty buffer too.
  for (std::size_t at = 0; at + 3 < rgba.size(); at += 4) {
    const std::uint8_t value = specular_value(rgba[at], rgba[at + 1], rgba[at + 2]);
    out[at] = out[at + 1] = out[at + 2] = value;
    out[at + 3] = rgba[at + 3];
  }
  return out;
}

Result<std::vector<GeneratedOutput>> generate_normal_maps(runtime::Runtime& app, const CatalogState& state,
                                                          const std::vector<std::int64_t>& asset_ids) {
  if (asset_ids.empty()) return Error("Mindestens ein Bild für Normal Maps auswählen");
  return generate_maps(app, state, asset_ids, [](const RgbaImage& image, const WriteMap& write) -> Status {
    if (image.width == 0 || image.height == 0) return Error("Normal Maps brauchen ein Bild mit Bildpunkten");
    // The answer lists N5, N10, N20 per source. In a collection they stand the other way round,
    // since each map is inserted directly behind the source and pushes the earlier ones down.
    for (unsigned strength : kNormalMapStrengths) {
      // One buffer per strength, released once its file is written.
      auto pixels = normal_map_pixels(image.pixels, image.width, image.height, strength);
      if (auto written = write("N" + std::to_string(strength), pixels); !written) return written;
    }
    return success();
  });
}

Result<std::vector<GeneratedOutput>> generate_specular_maps(runtime::Runtime& app, const CatalogState& state,
                                                            const std::vector<std::int64_t>& asset_ids) {
  if (asset_ids.empty()) return Error("Mindestens ein Bild für Specular Maps auswählen");
  // One write per source, so its status is the maker's whole answer. An empty picture needs no
  // check of its own for the pixel loop, which simply yields an empty buffer.
  return generate_maps(app, state, asset_ids, [](const RgbaImage& image, const WriteMap& write) {
    return write("specular", specular_map_pixels(image.pixels));
  });
}

}  // namespace lumora::editing
