// Discarding what an effect chain made on its way: the intermediate pictures between the chain's
// source and its final output go to the user's Trash and leave the catalogue. Anything that is not
// plainly such an intermediate (the source, the final output, a file shared with them, a file already
// in the Trash, anything but a regular file) is refused, and then nothing at all is touched.
#pragma once

#include <cstdint>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"

namespace lumora::editing {

// Every intermediate is checked before the first is moved; then, one after the other, its file goes
// to the Trash (a file already gone counts as moved) and its row, with its cached images, goes. Ids
// without a row are ignored. A failure while moving leaves the ones handled before it handled.
Status discard_effect_intermediates(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                                    std::int64_t source_asset_id, std::int64_t final_asset_id);

}  // namespace lumora::editing
