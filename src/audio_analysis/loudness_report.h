// Reading what ffmpeg's loudnorm filter prints in its measuring mode: the JSON report at the end of
// standard error, the input duration of the header before it, and the playback gain that follows.
#pragma once

#include <optional>
#include <string_view>

#include "core/result.h"

namespace lumora::audio_analysis {

// One measurement (or cache hit): integrated loudness in LUFS, true peak in dBTP, gain in dB.
struct LoudnessMeasurement {
  double integrated_lufs = 0;
  double true_peak_db = 0;
  double gain_db = 0;

  bool operator==(const LoudnessMeasurement&) const = default;
};

// Target of the playback gain: -14 LUFS integrated, the true peak kept at or below -1 dBTP.
inline constexpr double kTargetLufs = -14.0;
inline constexpr double kPeakCeilingDb = -1.0;
// What a file too quiet to measure is stored with: the loudness gate of the measurement.
inline constexpr double kSilenceFloorDb = -70.0;

// The smaller of (-14 - integrated) and (-1 - true peak); when exactly one is NaN the other one.
// Neither clamped nor rounded.
double loudness_gain_db(double integrated_lufs, double true_peak_db);

// The values as they are stored: ffmpeg says "-inf" for digital silence and for anything below its
// gate, which would give an infinite gain. An integrated loudness that is not finite stores -70 LUFS,
// the true peak when finite (else -70) and a gain of 0 dB; a finite loudness with a true peak that
// is not finite stores -70 dBTP and the gain to the loudness target. Never a non-finite number.
LoudnessMeasurement stored_loudness(double integrated_lufs, double true_peak_db);

// The measurement from the whole standard-error text of a loudnorm run: the report runs from the
// last "{" to the first line break followed by "}" after it. Errors are the German texts
// "FFmpeg lieferte keine Lautheitswerte", "FFmpeg-Lautheitswerte sind unvollständig",
// "FFmpeg-Lautheitswerte sind ungültig", "Integrierte Lautheit fehlt" and "True Peak fehlt".
// The values are those of stored_loudness.
Result<LoudnessMeasurement> parse_loudness_report(std::string_view stderr_text);

// The seconds of the first "Duration: hh:mm:ss.xx" line of ffmpeg's input header in `text`, when
// the text holds that whole line (a tag value cannot start a line with it); none for "N/A".
std::optional<double> input_duration_seconds(std::string_view text);

}  // namespace lumora::audio_analysis
