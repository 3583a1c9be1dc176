// Cutting one stretch out of a track into a new, re-encoded file beside it, "{stem}_Schnitt_{n}",
// catalogued as derived from the track. No export number is spent.
#pragma once

#include <cstdint>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::audio_edit {

// The command: start … end of the asset's track, re-encoded, as its first free "_Schnitt_" file.
Result<GeneratedOutput> trim_audio_asset(runtime::Runtime& app, const CatalogState& state,
                                         std::int64_t asset_id, double start, double end);

}  // namespace lumora::audio_edit
