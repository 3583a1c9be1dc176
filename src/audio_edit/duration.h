// How long a sound file plays, as ffprobe reads it from the container: the one place where the audio
// editor learns a file's duration.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::audio_edit {

// The duration in seconds, always finite and above 0, or a German message (the runner's, or "Die
// Audiodauer konnte nicht ermittelt werden"). Blocks until ffprobe has finished (180 s at most).
Result<double> duration(const std::string& path);

// ffprobe's bare-number answer, trimmed, when it is a finite positive number.
std::optional<double> duration_from_output(std::string_view output);

}  // namespace lumora::audio_edit
