// A tenth of a second of sound at the playhead, so the user hears where a drag or step landed:
// decoded by ffmpeg into raw stereo samples and sent as Base64. Nothing is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::audio_edit {

// s16le, two channels interleaved, 48,000 frames per second.
struct PreviewSamples {
  std::string pcm;  // Base64
  std::uint32_t sample_rate = 48000;
  std::uint32_t channels = 2;
};
void to_json(Json& out, const PreviewSamples& samples);

// At most 4,800 frames of 4 bytes.
inline constexpr std::size_t kPreviewBytes = 19'200;

// Nothing when the block is a whole number of frames within 0.1 s, else "Ungültige Länge der
// Mithörprobe".
Status check_preview_block(std::string_view block);

// The 0.1 s from `time` seconds (finite and not negative, else "Ungültige Mithörposition"); near the
// end of the file it is shorter or empty.
Result<PreviewSamples> preview_samples(const std::string& path, double time);

// Command: the samples of a catalogued sound or video file.
Result<PreviewSamples> audio_preview_samples(CatalogState& state, std::int64_t asset_id, double time);

}  // namespace lumora::audio_edit
