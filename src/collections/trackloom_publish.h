// Publishing a music collection as a playlist of the music player: the service's state is pulled,
// the collection merged into it under its name (order, tags, silence cue points, loudness gains) and
// the whole state pushed back with the revision it came from, so the service can refuse a push that
// another change overtook. The catalogue is only read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "collections/playlist_file.h"
#include "collections/trackloom_sync.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::collections {

struct TrackLoomPublishResult {
  std::string name;
  std::int64_t tracks = 0;
};
void to_json(Json& out, const TrackLoomPublishResult& result);

// The command.
Result<TrackLoomPublishResult> trackloom_publish_collection(const CatalogState& state, std::int64_t node_id);

}  // namespace lumora::collections
