// The text track of an audio file (lyrics kept as a subtitle stream), as plain lines for the info
// panel: ffmpeg turns the first subtitle stream into SRT, and only the cues' text lines are kept.
// Nothing is cached; every call runs ffmpeg.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog_state.h"
#include "core/result.h"

namespace lumora::audio_analysis {

// How long ffmpeg may take and how much SRT it may write before the track counts as unusable: a
// file on a network share that stops answering must not hold the call without end.
inline constexpr std::chrono::seconds kTextTrackTimeLimit{60};
inline constexpr std::size_t kTextTrackOutputLimit = 4u << 20;

// The text lines of an SRT document joined by line feeds: lines that are blank, only ASCII digits
// (cue numbers) or hold "-->" (timings) are dropped once trimmed; kept lines stay untrimmed. Lines end
// at LF or CRLF; a last line without one counts.
std::string srt_to_text(std::string_view srt);

// The text track of the asset, or nothing when it is no audio file on disk, has no subtitle stream,
// ffmpeg fails or takes longer than `limit`, or no text is left. Errors: the catalogue's, and the
// missing-ffmpeg message.
Result<std::optional<std::string>> read_audio_text_track(const CatalogState& state, std::int64_t asset_id,
                                                         std::chrono::nanoseconds limit);

// Command: read_audio_text_track within kTextTrackTimeLimit.
Result<std::optional<std::string>> audio_text_track(const CatalogState& state, std::int64_t asset_id);

}  // namespace lumora::audio_analysis
