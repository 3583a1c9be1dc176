// Playable copies of media the webview cannot play: AIFF audio becomes a 16-bit 48 kHz stereo WAV,
// and an ".mp4" that is really an MPEG transport stream becomes a real MP4 (index in front).
// Prepared files live in the catalogue's cache folder and are reused while the source keeps its
// modification time (and, for audio, its size).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::media {

inline constexpr std::string_view kAudioPlaybackFolder = "audio-playback";
inline constexpr std::string_view kVideoPlaybackFolder = "video-playback";

// True when one of the comma-separated names, blanks trimmed, is exactly "mpegts".
bool is_mpeg_transport_stream(std::string_view format_name);
// The container's format name in ffprobe's JSON answer, empty without one.
std::string probe_format_name(const Json& answer);

// The folder below which this catalogue keeps its playback copies.
Result<std::string> playback_cache_folder(const CatalogState& state, db::Connection& db);

// The path of the prepared WAV, or nothing when the source is no AIFF file.
Result<std::optional<std::string>> prepare_audio_playback(const std::string& source, std::int64_t asset_id,
                                                          const std::string& cache_folder);
// The path of the prepared MP4, or nothing when the source plays as it is.
Result<std::optional<std::string>> prepare_video_playback(const std::string& source, std::int64_t asset_id,
                                                          const std::string& cache_folder);

// Commands.
Result<std::optional<std::string>> playable_audio_path(const CatalogState& state, std::int64_t asset_id);
Result<std::optional<std::string>> playable_video_path(const CatalogState& state, std::int64_t asset_id);

}  // namespace lumora::media
