/*
 * Converts the regions of an export between JSON and structs and judges them against the medium's
 * duration. Reading and judging are separate steps: read_audio_regions looks at shapes and types
 * and stops at the first bad element, while validate_audio_regions looks at order and bounds, so a
 * list that was read without error can still be refused.
 */
#include "audio_edit/regions.h"

#include <cmath>

#include "core/json_errors.h"

namespace lumora::audio_edit {

namespace {

constexpr std::string_view kRecord = "struct AudioRegion";
constexpr double kEndTolerance = 0.05;

double read_seconds(const Json& value) {
  if (!value.is_number()) throw Error(json_type_error(value, "f64"));
  return value.get<double>();
}

const Json& required(const Json& in, const char* key) {
  auto it = in.find(key);
  if (it == in.end()) throw Error(std::string("missing field `") + key + "`");
  return *it;
}

// JSON has no NaN or infinity, hence the null. read_seconds refuses null, so such a region can be
// written but not read back.
Json seconds_json(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

}  // namespace

void from_json(const Json& in, AudioRegion& out) {
  if (in.is_object()) {
    // In field order, so a record missing two keys names the first.
    out.start = read_seconds(required(in, "start"));
    out.end = read_seconds(required(in, "end"));
    out.number = read_u64_value(required(in, "number"));
    return;
  }
  if (in.is_array()) {
    if (in.size() != 3) {
      throw Error("invalid length " + std::to_string(in.size()) + ", expected " + std::string(kRecord) +
                  " with 3 elements");
    }
    out.start = read_seconds(in[0]);
    out.end = read_seconds(in[1]);
    out.number = read_u64_value(in[2]);
    return;
  }
  throw Error(json_type_error(in, kRecord));
}

void to_json(Json& out, const AudioRegion& region) {
  out = Json::object();
  out["start"] = seconds_json(region.start);
  out["end"] = seconds_json(region.end);
  out["number"] = region.number;
}

Result<std::vector<AudioRegion>> read_audio_regions(const Json& list) {
  if (!list.is_array()) return Error(json_type_error(list, "a sequence"));
  // The readers throw, so the loop runs inside catch_error; one bad element discards the regions
  // read before it.
  return catch_error([&] {
    std::vector<AudioRegion> out;
    out.reserve(list.size());
    for (const Json& element : list) {
      AudioRegion region;
      from_json(element, region);
      out.push_back(region);
    }
    return out;
  });
}

Status validate_audio_regions(const std::vector<AudioRegion>& regions, double duration) {
  if (!std::isfinite(duration) || !(duration > 0)) return Error("Ungültige Audiodauer");
  if (regions.empty()) return Error("Bitte mindestens einen Bereich auswählen");
  double previous_end = 0.0;
  std::uint64_t previous_number = 0;
  for (const AudioRegion& r : regions) {
    // previous_number starts at 0, so a number 0 is refused, while gaps such as 1, 4 pass. A
    // region may start exactly where the last one ended. With a duration of 10, an end of 10.04
    // passes and 10.06 does not.
    const bool valid = r.number > previous_number && std::isfinite(r.start) && std::isfinite(r.end) &&
                       r.end > r.start && r.start >= previous_end && r.end <= duration + kEndTolerance;
    if (!valid) return Error("Bitte gültige, zeitlich geordnete Bereiche innerhalb der Audiodatei wählen");
    previous_end = r.end;
    previous_number = r.number;
  }
  return success();
}

}  // namespace lumora::audio_edit
