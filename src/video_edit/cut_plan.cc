/*
 * Turns marked regions into the times at which the video will be cut. video_cut_plan finds the
 * asset's file and video info, has the keyframes stored when copying, and hands over to cut_plan,
 * which validates the regions, obtains the cut points and sends each region through
 * snap_region_to_keyframes. The first error ends the work, so a partial plan is never returned.
 */
#include "video_edit/cut_plan.h"

#include <algorithm>

#include "audio_edit/audio_tools.h"
#include "catalog/catalog_state.h"
#include "editor/package_store.h"

namespace lumora::video_edit {

namespace {

using audio_edit::AudioRegion;

constexpr double kEndTolerance = 0.001;
constexpr double kShortestPlan = 0.00001;

// The cut point closest to t; of two equally close the earlier.
double nearest(const CutPoints& points, double t) {
  // Needs ascending points and at least one. `i` is the first point not before t; ahead of the
  // first or past the last point both indexes are held in range and name the same point. With 0,
  // 2, 4 and t = 3 the distances tie and 2 wins.
  const std::size_t n = points.size();
  const std::size_t i =
      static_cast<std::size_t>(std::lower_bound(points.begin(), points.end(), t) - points.begin());
  const double lower = points[i == 0 ? 0 : i - 1];
  const double upper = points[std::min(i, n - 1)];
  return t - lower > upper - t ? upper : lower;
}

}  // namespace

Result<AudioRegion> snap_region_to_keyframes(const AudioRegion& region, bool reencode,
                                             const CutPoints& cut_points, double duration) {
  double start = region.start;
  double end = std::min(region.end, duration);
  if (!reencode) {
    if (cut_points.empty()) {
      return Error("Keine sicheren Schnittpunkte gefunden. Bitte Neucodierung einschalten.");
    }
    start = nearest(cut_points, region.start);
    // An end less than 1 ms before the video's end, or past it, is not snapped. With a duration of
    // 10, 9.9995 stays as it is, while 9.5 moves to a cut point.
    if (region.end < duration - kEndTolerance) end = nearest(cut_points, region.end);
  }
  // Both ends can snap to one point: with cut points 0 and 4, a region from 0.5 to 1.5 becomes 0
  // to 0 and is refused.
  if (end <= start + kShortestPlan) {
    return Error("Bereich " + std::to_string(region.number) +
                 " liegt zwischen denselben Schlüsselbildern. Für diesen kurzen Ausschnitt bitte "
                 "Neucodierung einschalten.");
  }
  return AudioRegion{start, end, region.number};
}

Result<std::vector<AudioRegion>> cut_plan(const std::string& path, const std::vector<AudioRegion>& regions,
                                          const editor::VideoEditInfo& info, bool reencode) {
  if (auto valid = audio_edit::validate_audio_regions(regions, info.duration); !valid) return valid.error();
  if (reencode && info.hdr) {
    return Error(
        "HDR-Neucodierung wird in dieser Schnittfassung noch nicht unterstützt. Bitte ohne Neucodierung "
        "exportieren, damit die HDR-Farben erhalten bleiben.");
  }
  // Stays empty when re-encoding, where snap_region_to_keyframes does not look at it.
  CutPoints points;
  if (!reencode) {
    auto scanned = scan_keyframes(info.duration, info.start_time, path, nullptr);
    if (!scanned) return scanned.error();
    points = std::move(*scanned);
  }
  std::vector<AudioRegion> plan;
  plan.reserve(regions.size());
  for (const AudioRegion& region : regions) {
    auto planned = snap_region_to_keyframes(region, reencode, points, info.duration);
    if (!planned) return planned.error();
    plan.push_back(*planned);
  }
  return plan;
}

Result<std::vector<AudioRegion>> video_cut_plan(CatalogState& state, std::int64_t asset_id,
                                                std::vector<AudioRegion> regions, bool reencode) {
  auto found = audio_edit::catalogued_asset_path(state, asset_id);
  if (!found) return found.error();
  const std::string path = std::move(*found);
  auto info = editor::video_edit::cached_info(path, state);
  if (!info) return info.error();
  if (!reencode) {
    // Puts the cut points into the package and the memory list, where the plan then finds them.
    auto stored = stored_keyframes(path, *info, editor::editor_data::root(state), nullptr);
    if (!stored) return stored.error();
  }
  return cut_plan(path, regions, *info, reencode);
}

}  // namespace lumora::video_edit
