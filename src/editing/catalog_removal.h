// Removing assets from the catalogue without touching their files, and putting the removed rows
// back from the snapshots the page keeps as its undo record.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "catalog/asset_snapshot.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::editing {

// Removes every given asset that is in the catalogue (each once, in the order of first occurrence)
// with everything hanging on it, all or nothing, and answers their snapshots. The cached thumbnails and
// previews go once the removal is committed.
Result<std::vector<AssetCatalogSnapshot>> remove_assets_from_catalog(CatalogState& state,
                                                                     std::vector<std::int64_t> asset_ids);

// Tests only: called by a removal after it has read the snapshots, before it deletes anything (and
// before it takes the write lock). Null removes it.
void set_removal_snapshots_read_hook(std::function<void()> hook);

// Writes the snapshots back under their old ids, with their collection memberships at their old
// places, all or nothing. Refused when a snapshot's file was in the trash and is gone, or when its id,
// path or identity now belongs to another asset (that asset is never replaced). A row already back
// under its own id and identity is left as it is. Snapshots of dot-named files are not restored; the
// others are, and the answer names the ones left out.
Status restore_assets_to_catalog(CatalogState& state, std::vector<AssetCatalogSnapshot> snapshots);

}  // namespace lumora::editing
