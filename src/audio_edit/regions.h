// A stretch of a medium that an export turns into a file of its own, as the cut editor sends it and
// the cut plan returns it, and the check every export and plan applies before touching a file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumora::audio_edit {

struct AudioRegion {
  double start = 0;
  double end = 0;
  std::uint64_t number = 0;  // goes into the exported file's name

  bool operator==(const AudioRegion&) const = default;
};

// Reads an object with "start", "end" and "number" (other keys ignored) or an array of exactly
// those three values. Throws the reader's English text, with the expectation "struct AudioRegion"
// for anything else. A key given twice is refused before this, by the parser of the message.
void from_json(const Json& in, AudioRegion& out);
// {"start", "end", "number"} in this order; a start or end that is not finite is null.
void to_json(Json& out, const AudioRegion& region);

// The regions of a `regions` argument, or the first element's reader error.
Result<std::vector<AudioRegion>> read_audio_regions(const Json& list);

// Nothing when the list may be exported from a medium of `duration` seconds: numbers rising from
// 1, each region finite, not empty, not before the previous one's end and ending at most 0.05 s
// after the duration. Otherwise the German refusal; nothing is clamped or reordered.
Status validate_audio_regions(const std::vector<AudioRegion>& regions, double duration);

}  // namespace lumora::audio_edit
