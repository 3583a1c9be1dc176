// A video's technical information for the video editor: duration, frame rate, size, sound, HDR,
// start of the time axis, recorded timecode and, once the filmstrip found it, the last picture's
// time. Probed once per package state with ffprobe and kept in the package as "video-info.json".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::editor {

struct VideoEditInfo {
  double duration = 0;
  double fps = 25.0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_audio = false;
  bool hdr = false;
  double start_time = 0;
  std::optional<std::string> timecode;
  std::optional<double> last_frame_time;

  bool operator==(const VideoEditInfo&) const = default;
};

inline constexpr std::string_view kVideoInfoFileName = "video-info.json";

// The compact JSON object, keys in declaration order, absent values as null, floats in their
// shortest round-trip form.
std::string video_info_json(const VideoEditInfo& info);

// The record from its JSON: the seven leading members are required, "timecode" and
// "last_frame_time" may be missing or null, other keys are ignored and a repeated key is an error.
// The error is the reader's (English) text.
Result<VideoEditInfo> read_video_info(std::string_view bytes);

namespace video_edit {

// The record from ffprobe's JSON answer to the probe below: the first video stream that is no
// attached picture, its duration (else the container's), frame rate (25 without a usable one),
// size, transfer characteristic and start, the first timecode of that stream, a "tmcd" stream or
// the container, and whether any stream is sound.
Result<VideoEditInfo> info_from_probe_output(std::string_view output);

// ffprobe's arguments before the file: the entries the record is read from, as JSON.
const std::vector<std::string>& probe_arguments();

// Runs ffprobe on the file (20 s at most) and reads its answer. Never touches the package.
Result<VideoEditInfo> probe_info_with_cancel(const std::string& path,
                                             std::shared_ptr<const std::atomic<bool>> cancel);

// The package's record, or a fresh probe written into the package.
Result<VideoEditInfo> cached_info(const std::string& path, const CatalogState& state);

}  // namespace video_edit

// Command: the video's record from its package, a file server's finished analysis, or a probe
// (then stored in the package).
Result<Json> video_edit_info(CatalogState& state, std::int64_t asset_id);

}  // namespace lumora::editor
