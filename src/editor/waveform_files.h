// The two waveform files of an editor package, both little-endian and of a fixed size:
//
//   "waveform.bin"          "LMWAVE01", duration (f64), 51,200 peaks (f32)          204,816 bytes
//   "waveform-partial.bin"  "LMWIP001", duration (f64), samples done (u64), peaks   204,824 bytes
//
// The partial file lets an interrupted extraction go on where it stopped. Both are written under one
// process-wide lock, so a partial state only ever moves forward and never replaces a finished
// waveform. Readers take no lock: files are replaced by rename, so they see a whole old or new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "editor/package_store.h"

namespace lumora::editor::editor_data {

inline constexpr std::size_t kWavePeaks = 51'200;
inline constexpr std::uint64_t kWaveFileSize = 204'816;
inline constexpr std::uint64_t kPartialWaveFileSize = 204'824;
// The mono signal the extraction reads, in samples per second.
inline constexpr double kWaveSampleRate = 8000;
inline constexpr std::string_view kWaveFileName = "waveform.bin";
inline constexpr std::string_view kPartialWaveFileName = "waveform-partial.bin";

// Finite and above 0.
bool valid_wave_duration(double duration);
// Finite and within 0 to 1 (-0.0 counts as 0).
bool valid_peak(float peak);
// At least 1 and, as a double, below duration × 8000.
bool valid_samples_done(std::uint64_t samples_done, double duration);

// The bytes of "waveform.bin"; `value` must hold 51,200 peaks.
std::string encode_wave(const Waveform& value);
// The waveform of a "waveform.bin", or nothing when the bytes are not a valid one.
std::optional<Waveform> decode_wave(std::string_view bytes);

// An unfinished extraction: samples of the 8 kHz signal done and the peaks so far.
struct PartialWave {
  std::uint64_t samples_done = 0;
  std::vector<float> peaks;
};
// The state of a "waveform-partial.bin" written for exactly `duration`, or nothing.
std::optional<PartialWave> decode_partial_wave(std::string_view bytes, double duration);

// The package's partial state for `duration`, or nothing.
std::optional<PartialWave> read_partial_wave(const Store& store, double duration);

// Saves the state unless the package already holds a finished waveform or a partial state at least
// as far along for the same duration (both success without writing). Invalid input is refused with
// "Ungültiger Wellenform-Zwischenstand" before the lock is taken.
Status save_partial_wave(const Store& store, std::uint64_t samples_done, const std::vector<float>& peaks,
                         double duration);

}  // namespace lumora::editor::editor_data
