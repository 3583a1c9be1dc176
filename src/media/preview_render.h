// Any catalogue file as an upright JPEG of bounded size: photos through libvips (large JPEGs reduced
// while decoding), PSD, AVIF and PICT through ffmpeg's first frame, HEIC and HEIF through our
// decoding child, Affinity documents through a raster file beside them, videos through a frame and
// music through its embedded cover.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "media/image_input.h"

namespace lumora::media {

using CancelFlag = std::shared_ptr<const std::atomic<bool>>;

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// Renders `source` to a JPEG at `output` (through a temporary file and a rename) that fits within
// max_edge × max_edge (0: full size), at `quality`. The answer is the size of the source as the
// catalogue stores it (upright), or one German message.
// `video_duration`, when given, stands for the video's measured duration in choosing its frame (see
// video_frame_positions), so that no probe is run for it.
Result<PixelSize> render_preview_image(const std::string& source, const std::string& output,
                                       std::uint32_t max_edge, int quality, CancelFlag cancel,
                                       std::optional<double> video_duration = std::nullopt);

// The decoded image (8-bit sRGB in memory, fitted to `target_edge` when it is above 0) and the size
// of the decoded file as stored.
Result<DecodedImage> decode_preview_source(const std::string& path, CancelFlag cancel,
                                           std::uint32_t target_edge = 0);

// Thumbnail (640 px) and viewer preview (2400 px) of a PSD from one ffmpeg run; the size from the
// PSD header.
Result<PixelSize> psd_previews_with_ffmpeg(const std::string& source, const std::string& thumbnail_output,
                                           const std::string& viewer_output, CancelFlag cancel);

// For an Affinity document: the raster file standing for it, else nothing.
std::optional<std::string> preview_source_format(const std::string& path);
bool is_pict_file(const std::string& path);
// Width and height of a JPEG of more than 32,000,000 pixels, read from its header; else nothing.
std::optional<PixelSize> large_jpeg_dimensions(const std::string& path);
Result<DecodedImage> decode_first_frame_with_ffmpeg(const std::string& path, CancelFlag cancel,
                                                    const std::string& label, std::uint32_t target_edge = 0);
std::optional<std::string> first_png_in_folder(const std::string& folder);

// Width and height of a video as shown: the stream's size turned by its display-matrix rotation.
std::optional<PixelSize> displayed_video_dimensions(const std::string& path);
// The same from ffprobe's JSON answer for the first video stream's width, height and rotation.
std::optional<PixelSize> displayed_video_dimensions_from_probe(std::string_view probe_output);

}  // namespace lumora::media
