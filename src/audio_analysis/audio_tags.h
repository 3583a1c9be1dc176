// Corrections of the tags of music files, kept in the catalogue only: the files themselves are never
// opened or rewritten. One edit sets one tag field of many audio assets at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"

namespace lumora::audio_analysis {

// Command: sets `field` (one of title, artist, album, album_artist, track, disc, date, genre,
// composer, comment, exactly so) to `value`, stored as given, for every audio asset of the list; a
// tag row is made for an asset that has none. Other ids are passed over. All or nothing.
Status set_audio_metadata(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                          const std::string& field, const std::string& value);

}  // namespace lumora::audio_analysis
