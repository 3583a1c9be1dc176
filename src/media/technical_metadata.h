// The technical data of the selected file for the viewer's information panel, and the duration
// the player measured.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}
namespace lumora::runtime {
class Runtime;
}

namespace lumora::media {

struct VideoTechnicalMetadata {
  std::optional<double> duration_seconds;
  std::optional<std::string> container;
  std::optional<std::string> codec;
};
void to_json(Json& out, const VideoTechnicalMetadata& value);

struct AudioTechnicalMetadata {
  std::optional<std::string> format;
  std::optional<std::string> codec;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> bit_rate;
};
void to_json(Json& out, const AudioTechnicalMetadata& value);

// The stored answer when codec or container were indexed, else a fresh probe, which is stored
// and announced with "search-metadata-changed". Nothing for an unknown asset.
Result<std::optional<VideoTechnicalMetadata>> video_technical_metadata(runtime::Runtime& app,
                                                                       const CatalogState& state,
                                                                       std::int64_t asset_id);

// Probes the file every time; every ffprobe problem gives all members null. Nothing for an
// unknown asset.
Result<std::optional<AudioTechnicalMetadata>> audio_technical_metadata(const CatalogState& state,
                                                                       std::int64_t asset_id);
// The same from ffprobe's "default=noprint_wrappers=1" answer.
AudioTechnicalMetadata parse_audio_technical_metadata(std::string_view output);
// The duration, container and codec from ffprobe's JSON answer for a file with this extension.
VideoTechnicalMetadata video_technical_metadata_from_probe(const Json& answer, std::string_view extension);

// Stores the measured duration (finite and above zero; anything else changes nothing).
Status update_audio_duration(const CatalogState& state, std::int64_t asset_id, double duration_seconds);

}  // namespace lumora::media
