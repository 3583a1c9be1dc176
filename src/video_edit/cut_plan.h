// Cut plans: where the cuts of the regions a user marked really fall. Re-encoded, a region keeps
// its times (its end held to the video's end); copied, each end moves to the nearest cut point,
// because a copy can only start on a keyframe. The export plans with the same routine, so the plan
// shown is the plan written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio_edit/regions.h"
#include "core/result.h"
#include "editor/video_info.h"
#include "video_edit/keyframes.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::video_edit {

// The region as the export will cut it, or the German refusal of a region that would shrink to
// (almost) nothing between two cut points.
Result<audio_edit::AudioRegion> snap_region_to_keyframes(const audio_edit::AudioRegion& region, bool reencode,
                                                         const CutPoints& cut_points, double duration);

// The plan of every region in input order, after the regions' check; a re-encoded HDR video is
// refused before any cut point is looked for.
Result<std::vector<audio_edit::AudioRegion>> cut_plan(const std::string& path,
                                                      const std::vector<audio_edit::AudioRegion>& regions,
                                                      const editor::VideoEditInfo& info, bool reencode);

// Command: the plan of the asset's video; without re-encoding the cut points are made sure of in
// the package first.
Result<std::vector<audio_edit::AudioRegion>> video_cut_plan(CatalogState& state, std::int64_t asset_id,
                                                            std::vector<audio_edit::AudioRegion> regions,
                                                            bool reencode);

}  // namespace lumora::video_edit
