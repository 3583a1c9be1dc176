// Two local effects that write a new picture beside their source: scaling to an exact pixel size and
// sharpening at one of three fixed strengths. The source's file and row stay as they are; the new
// file is catalogued right after the source in every collection and slideshow that holds it.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::editing {

// Resamples the upright picture (Lanczos-3) to exactly width × height and writes it as "{stem}-scale.jpg"
// (then "-scale-1" …), an 8-bit RGB JPEG at quality 92 carrying the source's RGB colour profile.
Result<GeneratedOutput> scale_image_asset(runtime::Runtime& app, const CatalogState& state,
                                          std::int64_t asset_id, std::uint32_t width, std::uint32_t height);

// Unsharp-masks the upright picture at "light", "medium" or "strong" and writes it in the source's
// own format (JPEG, PNG or WebP, by its extension) and pixel format, named "{stem}-sharp-leicht" …
Result<GeneratedOutput> sharpen_image_asset(runtime::Runtime& app, const CatalogState& state,
                                            std::int64_t asset_id, const std::string& strength);

}  // namespace lumora::editing
