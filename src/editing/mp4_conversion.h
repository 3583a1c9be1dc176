// The command that converts a catalogued video to an MP4 beside it and catalogues the MP4 as a
// generated output of the video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "editing/generated_outputs.h"
#include "runtime/runtime.h"

namespace lumora::editing {

// Runs on the blocking pool. The conversion is cancelled through `cancel_media_conversion` with
// `request_id`. A failure after the MP4 was written leaves it on disk and what was catalogued.
Result<GeneratedOutput> convert_video_to_mp4(runtime::Runtime& app, const CatalogState& state,
                                             std::int64_t asset_id, const std::string& quality,
                                             const std::optional<std::string>& encoding_command,
                                             const std::optional<std::string>& request_id);

}  // namespace lumora::editing
