// Cropping a picture into a new JPEG beside it: a frame in pixels of the upright picture, optionally
// turned by a free angle and scaled to a chosen size. The new file keeps the source's colour profile,
// is catalogued right after the source in every collection that holds it, and carries the viewer's
// values that produced the frame, so the frame can be shown again.
#pragma once

#include <cstdint>
#include <string>

#include <vips/vips8>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::editing {

// Left, top, width and height in pixels of the upright picture; may reach beyond it.
struct CropFrame {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// How the frame was laid in the viewer: stored on the new asset; only the angle (degrees, positive
// clockwise) is used for the pixels.
struct CropView {
  double zoom = 1;
  double offset_x = 0;
  double offset_y = 0;
  double rotation = 0;
};

// The pixel work: the frame clamped to the picture and, when turned, shrunk to the largest rectangle
// inside the frame that the turned picture covers wholly; then scaled with Lanczos-3. With `fixed`,
// a frame that lay wholly inside becomes exactly `output_width` × `output_height` (scaled to cover,
// centre-cropped); otherwise the scale that fits the requested frame into the output size applies to
// what was kept, so a shrunk frame gives a smaller picture, never a stretched one. 8-bit RGB.
Result<vips::VImage> render_crop(const vips::VImage& upright, const CropFrame& frame,
                                 std::uint32_t output_width, std::uint32_t output_height, bool fixed,
                                 double angle);

// The whole operation for one asset: checks, decoding (upright as its EXIF orientation says),
// `render_crop`, a JPEG at quality 75 named "{stem}_crop_{n}.jpg" beside the source, its catalogue
// row with the view values, its place after the source. The source's file and row stay unchanged.
Result<GeneratedOutput> apply_crop(runtime::Runtime& app, const CatalogState& state, std::int64_t asset_id,
                                   const CropFrame& frame, std::uint32_t output_width,
                                   std::uint32_t output_height, const CropView& view, bool fixed);

// The command: the arguments one by one, as the page sends them.
Result<GeneratedOutput> crop_asset(runtime::Runtime& app, const CatalogState& state, std::int64_t asset_id,
                                   std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t output_width, std::uint32_t output_height, double zoom,
                                   double offset_x, double offset_y, double rotation,
                                   std::optional<bool> fixed_output);

}  // namespace lumora::editing
