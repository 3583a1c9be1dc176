// The waveform of a sound or video file: 51,200 peaks of its sound, decoded by ffmpeg into one
// channel at 8 kHz. A whole-file extraction with a package keeps its progress in the package as it
// goes and resumes from there after an interruption; the audio_waveform command also keeps the last
// 32 whole-file waveforms in memory and reports progress to the page.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "editor/package_store.h"

namespace lumora {
struct CatalogState;
namespace runtime {
class Runtime;
}
}  // namespace lumora

namespace lumora::audio_edit {

using Waveform = editor::editor_data::Waveform;

// Called on the decoding thread with the whole current peaks, the file's duration and the fraction
// of the slice done (0 to 0.999 while running, 1.0 once at the end).
using WaveformObserver =
    std::function<void(const std::vector<float>& peaks, double duration, double fraction)>;

// Peaks of [start, end) of the file (whole file by default), or a German message. Without
// `known_duration` the duration is probed first. With a store (whole-file extractions) the run
// resumes from the package's partial state and saves it at each new progress step; the finished
// waveform is the caller's to save. `step_scale` divides the slice into progress steps.
Result<Waveform> waveform_slice(const std::string& path, std::optional<double> start,
                                std::optional<double> end, WaveformObserver observer,
                                std::shared_ptr<const std::atomic<bool>> cancel,
                                std::optional<editor::editor_data::Store> store,
                                std::optional<double> known_duration, double step_scale);

// The last 32 whole-file waveforms the command computed, least recently used first.
namespace recent_waveforms {
inline constexpr std::size_t kCapacity = 32;
struct Key {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
};
// A copy of the entry for this file state, which becomes the most recent; nothing without one.
std::optional<Waveform> find(const Key& key);
// Replaces every entry of the path with this one, dropping the least recent when 32 remain.
void insert(const Key& key, const Waveform& value);
void clear();
// Paths equal component by component ("a//b/" is "a/b").
bool same_path(const std::string& a, const std::string& b);
}  // namespace recent_waveforms

// The event payload and the command's answer, written straight to JSON text.
std::string waveform_progress_json(const std::string& request_id, std::int64_t asset_id, double duration,
                                   const std::vector<float>& peaks, double progress);
std::string waveform_answer_json(const Waveform& value);

inline constexpr std::string_view kWaveformProgressEvent = "audio-waveform-progress";

// Command: {duration, peaks} of the whole file or of a slice; with a request id it can be cancelled
// and reports progress.
Result<Json> audio_waveform(runtime::Runtime& app, CatalogState& state, std::int64_t asset_id,
                            std::optional<std::string> request_id, std::optional<double> start,
                            std::optional<double> end);

}  // namespace lumora::audio_edit
