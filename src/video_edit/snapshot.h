// The picture the video player shows, saved beside the video: the page sends the PNG or JPEG it
// encoded, the bytes are checked and written unchanged under a name from the video's name and the
// frame number, and the image joins the catalogue right after its video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/asset_record.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::video_edit {

inline constexpr std::size_t kMaxSnapshotBytes = 33'554'432;
inline constexpr int kMaxSnapshotAlternatives = 9999;

enum class ImageFormat { Jpeg, Png, Gif, WebP, Bmp, Tiff, Heif };

// The format the bytes' signature names, or nothing.
std::optional<ImageFormat> image_format_of(std::string_view bytes);

// "{stem}.{frame:06}.{ext}", or with "-{n}" before the extension for n ≥ 1.
std::string snapshot_file_name(const std::string& video_path, std::uint64_t frame_number,
                               std::string_view extension, int counter);

// Writes the bytes beside the video under the first free snapshot name and returns its path. The bytes
// go to a hidden temporary file in that folder first and are published by a rename that never
// replaces a file: no half-written image ever carries a snapshot's name.
Result<std::string> write_video_snapshot(const std::string& video_path, std::string_view bytes,
                                         std::uint64_t frame_number, std::string_view extension);

// Command: checks, writes and catalogues the snapshot.
Result<GeneratedOutput> save_video_frame(runtime::Runtime& app, const CatalogState& state,
                                         std::int64_t asset_id, const std::string& image_base64,
                                         const std::string& snapshot_format, std::uint64_t frame_number);

}  // namespace lumora::video_edit
