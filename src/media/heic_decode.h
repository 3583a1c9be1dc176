// HEIC and HEIF photos are decoded in a child copy of our own executable (--internal-heic-sdr), so a
// decoder fault ends the child, not the application. This is the parent's side: start, wait with a
// time limit and a cancel flag, judge by the exit status; and the pixel size of such a file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/result.h"

namespace lumora::media {

// Writes an sRGB PNG of the HEIC at `input` to `output`, reduced to fit `max_edge` (0: full size).
// Messages: "HEIC-Decodierung abgebrochen", "HEIC-Decodierung konnte nicht gestartet werden: {}",
// "HEIC-Decodierung hat zu lange gedauert", "HEIC-Original konnte nicht als SDR/sRGB decodiert
// werden", or the system's text.
Status decode_heic_sdr(const std::string& input, const std::string& output, std::uint32_t max_edge,
                       std::shared_ptr<const std::atomic<bool>> cancel,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

// The executable started as the HEIC child: our own by default; tests name the real application.
void set_heic_child_executable(std::optional<std::string> path);

// Width and height of the primary image as stored, read from the file's header only; nothing when
// the file cannot be read.
std::optional<std::pair<std::uint32_t, std::uint32_t>> sips_dimensions(const std::string& path);

}  // namespace lumora::media
