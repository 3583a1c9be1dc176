/*
 * Turns a frame of an upright picture into a new catalogued JPEG. crop_asset packs the page's
 * arguments for apply_crop, which checks sizes, decodes the source and passes the upright image to
 * render_crop for the pixel work. The result is encoded and written before it is imported, because
 * storing the view values and placing the asset both need the id that the import answers.
 * render_crop touches neither disk nor catalogue; for a turned picture the alpha band serves as
 * its map of usable pixels.
 */
#include "editing/crop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "catalog/database.h"
#include "editing/generated_outputs.h"
#include "imaging/generated_file_names.h"
#include "imaging/jpeg_icc.h"
#include "imaging/resample.h"
#include "media/exif.h"
#include "media/image_input.h"
#include "media/preview_render.h"
#include "platform/files.h"

namespace lumora::editing {

namespace {

using vips::VImage;

constexpr std::uint32_t kMaxOutputEdge = 16384;
constexpr const char* kNoContent = "Der Ausschnittrahmen enthält keinen Bildinhalt";

// Signed 64-bit members hold a frame's int32 origin and uint32 size without wrapping; the
// memberwise == tells render_crop whether the requested frame survived unchanged.
struct Rect {
  std::int64_t left = 0;
  std::int64_t top = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const Rect&) const = default;
};

std::int64_t clamp64(std::int64_t v, std::int64_t high) { return std::clamp<std::int64_t>(v, 0, high); }

// Keeps a thin strip from vanishing: an edge of 1 scaled by 0.1 would round to 0.
std::int64_t round_at_least_1(double v) { return std::max<std::int64_t>(1, std::llround(v)); }

// The picture turned by `theta` radians clockwise about its centre, on a canvas of its own size with
// `fill` where nothing of it lands; bilinear sampling.
VImage turned(const VImage& image, float theta, const std::vector<double>& fill) {
  const double c = std::cos(static_cast<double>(theta)), s = std::sin(static_cast<double>(theta));
  // The sampler puts pixel centres on whole numbers: the picture's middle lies half a pixel before
  // its half size.
  const double cx = image.width() / 2.0 - 0.5, cy = image.height() / 2.0 - 0.5;
  // The offsets move the centre to the origin before the rotation and back afterwards; for a width
  // of 100, cx is 49.5. The fixed output area keeps the canvas size, so frame coordinates stay
  // valid and corners turned beyond it are lost.
  return image.affine({c, -s, s, c}, VImage::option()
                                         ->set("interpolate", vips::VInterpolate::new_from_name("bilinear"))
                                         ->set("oarea", std::vector<int>{0, 0, image.width(), image.height()})
                                         ->set("idx", -cx)
                                         ->set("idy", -cy)
                                         ->set("odx", cx)
                                         ->set("ody", cy)
                                         ->set("background", fill));
}

// The largest rectangle inside `frame` whose every mask pixel is 255 (one byte per pixel, row by
// row); the topmost, then leftmost-popped, among equal areas. Area 0 when none is covered.
Rect largest_covered_rect(const std::uint8_t* mask, std::int64_t mask_width, const Rect& frame) {
  const std::int64_t cw = frame.width;
  // counter[c] counts the consecutive 255s in column c that end at the current row, so each row is
  // searched as a histogram.
  std::vector<std::int64_t> counter(static_cast<std::size_t>(cw), 0);
  std::vector<std::int64_t> stack;
  stack.reserve(static_cast<std::size_t>(cw));
  Rect best;
  std::int64_t best_area = 0;
  for (std::int64_t r = frame.top; r < frame.top + frame.height; ++r) {
    const std::uint8_t* row = mask + r * mask_width + frame.left;
    for (std::int64_t c = 0; c < cw; ++c) counter[c] = row[c] == 255 ? counter[c] + 1 : 0;
    stack.clear();
    for (std::int64_t c = 0; c <= cw; ++c) {
      // The extra column of height 0 pops the non-zero bars still open, so rectangles touching the
      // right edge are measured too.
      const std::int64_t h = c == cw ? 0 : counter[c];
      // The stack holds columns of non-decreasing height; a popped bar reaches back to just after
      // the column now on top. With heights 2, 3, 1, at c = 2 the 3 pops with width 1 (area 3),
      // then the 2 with left 0 and width 2 (area 4).
      while (!stack.empty() && h < counter[stack.back()]) {
        const std::int64_t t = stack.back();
        stack.pop_back();
        const std::int64_t height = counter[t];
        const std::int64_t left = stack.empty() ? 0 : stack.back() + 1;
        const std::int64_t width = c - left;
        if (height * width > best_area) {
          best_area = height * width;
          best = Rect{frame.left + left, r + 1 - height, width, height};
        }
      }
      if (c < cw) stack.push_back(c);
    }
  }
  return best;
}

VImage rgb_bands(const VImage& image) {
  // Grey (with or without alpha) becomes three equal bands; any alpha is dropped.
  VImage rgb =
      image.bands() >= 3 ? image.extract_band(0, VImage::option()->set("n", 3)) : image.extract_band(0);
  if (rgb.bands() == 1) rgb = rgb.bandjoin(rgb).bandjoin(rgb);
  return rgb.cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

// Failing to read the source's profile segments fails the crop, whereas segments that cannot be
// put into the new JPEG leave it without a profile.
Result<std::string> encoded_crop(const std::string& source, const VImage& picture) {
  auto jpeg = media::encode_jpeg(picture, 75, media::whole_picture_control());
  if (!jpeg) return jpeg.error();
  auto segments = imaging::jpeg_icc_segments_of_file(source);
  if (!segments) return segments.error();
  // The crop is RGB: a CMYK or grey profile would not describe its pixels.
  if (!media::is_rgb_icc_profile(imaging::icc_profile_of_segments(*segments))) return jpeg;
  if (auto with_profile = imaging::with_icc_segments(*jpeg, *segments)) return *with_profile;
  return jpeg;
}

}  // namespace

Result<VImage> render_crop(const VImage& upright, const CropFrame& frame, std::uint32_t output_width,
                           std::uint32_t output_height, bool fixed, double angle) {
  if (frame.width == 0 || frame.height == 0 || !std::isfinite(angle))
    return Error("Der Zuschnitt wäre leer oder ungültig");
  return catch_result([&]() -> Result<VImage> {
    const std::int64_t W = upright.width(), H = upright.height();
    const std::int64_t x0 = clamp64(frame.x, W), y0 = clamp64(frame.y, H);
    // Widened before adding, since int32 plus uint32 is computed unsigned: x = -200 with width 50
    // would give a huge right edge, clamped to W, instead of -150, clamped to 0 and refused as
    // empty.
    const std::int64_t x1 = clamp64(static_cast<std::int64_t>(frame.x) + frame.width, W);
    const std::int64_t y1 = clamp64(static_cast<std::int64_t>(frame.y) + frame.height, H);
    if (!(x0 < x1 && y0 < y1)) return Error(kNoContent);

    VImage working = upright;
    Rect cut{x0, y0, x1 - x0, y1 - y0};
    if (std::fabs(angle) >= std::numeric_limits<double>::epsilon()) {
      const float theta = static_cast<float>(angle) * 0.017453292f;
      auto rgba = media::rgba8_in_memory(upright, media::whole_picture_control());
      if (!rgba) return rgba.error();
      // The zero fill gives bare canvas an alpha of 0 and lowers the alpha blended at the rim,
      // which keeps both out of the mask. Rendering to memory once serves the mask and the later
      // cut.
      working = turned(*rgba, theta, {0, 0, 0, 0}).copy_memory();
      // A pixel is covered when its alpha is whole: the same sampling of an opaque picture as the
      // coverage of a mask filled with 255 would give.
      VImage mask = working.extract_band(3).copy_memory();
      cut = largest_covered_rect(static_cast<const std::uint8_t*>(mask.data()), W, cut);
      if (cut.width * cut.height == 0) return Error(kNoContent);
    }
    VImage piece = working.extract_area(static_cast<int>(cut.left), static_cast<int>(cut.top),
                                        static_cast<int>(cut.width), static_cast<int>(cut.height));

    const Rect requested{frame.x, frame.y, frame.width, frame.height};
    const double ow = output_width, oh = output_height;
    // Clamping or shrinking makes cut differ from the request, and the exact output size is then
    // given up for the proportional branch.
    if (fixed && frame.x >= 0 && frame.y >= 0 && cut == requested) {
      // A 300 × 200 cut for a 100 × 100 output gives cover 0.5, a scaled size of 150 × 100 and a
      // left offset of 25. The max below keeps rounding from making an edge shorter than the area
      // extracted from it.
      const double cover =
          std::max(ow / static_cast<double>(cut.width), oh / static_cast<double>(cut.height));
      const std::int64_t sw = std::max<std::int64_t>(output_width, std::llround(cut.width * cover));
      const std::int64_t sh = std::max<std::int64_t>(output_height, std::llround(cut.height * cover));
      piece = imaging::resize_exact(piece, sw, sh)
                  .extract_area(static_cast<int>((sw - output_width) / 2),
                                static_cast<int>((sh - output_height) / 2), static_cast<int>(output_width),
                                static_cast<int>(output_height));
    } else {
      // The scale comes from the requested frame, not from the cut: a 400 × 300 frame for 200 ×
      // 150 gives 0.5, so a kept 200 × 300 becomes 100 × 150.
      const double s = std::min(ow / frame.width, oh / frame.height);
      const std::int64_t tw = round_at_least_1(s * static_cast<double>(cut.width));
      const std::int64_t th = round_at_least_1(s * static_cast<double>(cut.height));
      // Rounding each edge alone can distort small cuts, so the smaller of the two resulting
      // scales is applied to both. A 1000 × 5 cut at 0.25 first rounds to 250 × 1; fit is then 0.2
      // and the result 200 × 1.
      const double fit = std::min(static_cast<double>(tw) / static_cast<double>(cut.width),
                                  static_cast<double>(th) / static_cast<double>(cut.height));
      piece = imaging::resize_exact(piece, round_at_least_1(static_cast<double>(cut.width) * fit),
                                    round_at_least_1(static_cast<double>(cut.height) * fit));
    }
    return rgb_bands(piece);
  });
}

Result<GeneratedOutput> apply_crop(runtime::Runtime& app, const CatalogState& state, std::int64_t asset_id,
                                   const CropFrame& frame, std::uint32_t output_width,
                                   std::uint32_t output_height, const CropView& view, bool fixed) {
  if (frame.width == 0 || frame.height == 0) return Error("Der Zuschnitt wäre leer");
  if (output_width < 1 || output_width > kMaxOutputEdge)
    return Error("Die Ausgabebreite muss zwischen 1 und 16.384 Pixeln liegen");
  if (output_height < 1 || output_height > kMaxOutputEdge)
    return Error("Die Ausgabehöhe muss zwischen 1 und 16.384 Pixeln liegen");
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto source = asset_path_for_id(*db, asset_id);
  if (!source) return source.error();

  auto decoded = media::decode_preview_source(*source, nullptr);
  if (!decoded) return decoded.error();
  // The frame counts upright pixels, so the orientation has to be applied before render_crop.
  auto upright = catch_result([&]() -> Result<VImage> {
    return media::apply_image_orientation(decoded->image, media::exif_orientation(*source));
  });
  if (!upright) return upright.error();
  auto picture = render_crop(*upright, frame, output_width, output_height, fixed, view.rotation);
  if (!picture) return picture.error();

  auto names = imaging::GeneratedNames::beside(*source, "_crop");
  if (!names) return names.error();
  auto jpeg = encoded_crop(*source, *picture);
  if (!jpeg) return jpeg.error();
  auto path = write_generated_file(platform::parent_folder(names->at(0)), *jpeg, names->count(),
                                   [&](int i) { return names->at(i); });
  if (!path) return path.error();

  auto id = import_generated_image(app, *db, state, *path);
  if (!id) return id.error();
  auto stored = catch_result([&]() -> Status {
    db::execute(
        *db,
        "UPDATE assets SET crop_zoom=?1, crop_offset_x=?2, crop_offset_y=?3, crop_rotation=?4 WHERE id=?5",
        view.zoom, view.offset_x, view.offset_y, view.rotation, *id);
    return success();
  });
  if (!stored) return stored.error();
  return place_generated_output(*db, asset_id, *id, *path);
}

Result<GeneratedOutput> crop_asset(runtime::Runtime& app, const CatalogState& state, std::int64_t asset_id,
                                   std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t output_width, std::uint32_t output_height, double zoom,
                                   double offset_x, double offset_y, double rotation,
                                   std::optional<bool> fixed_output) {
  // The braces fill both structs by position, so the argument order must follow their field order.
  // An absent fixed_output means the proportional fit.
  return apply_crop(app, state, asset_id, CropFrame{x, y, width, height}, output_width, output_height,
                    CropView{zoom, offset_x, offset_y, rotation}, fixed_output.value_or(false));
}

}  // namespace lumora::editing
