// Putting catalogued files into the user's trash and taking them back. A trashed asset keeps its row
// with all its data and memberships: its path points into the trash and trash_original_path holds
// where it was. Files that are already gone, and files on network volumes (deleted for good, since
// they cannot be kept in a trash here), lose their rows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::editing {

// Handles each distinct id in the given order and answers how many were handled. The first failure
// ends the call with its message; the ids before it stay handled. A file on a removable volume that
// is not mounted is refused and its row kept; a file system whose kind is not known for certain is
// refused too, never deleted. When the row cannot be changed after the file moved, the file is put
// back.
Result<std::int64_t> trash_assets(CatalogState& state, std::vector<std::int64_t> asset_ids);

// Moves each trashed asset's file back to where it was, never over an existing file and never into a
// folder that is gone, and clears its trash mark. The first failure ends the call; the ids before it
// stay restored. When the row cannot be changed, the file goes back into the trash.
Status restore_trashed_assets(CatalogState& state, std::vector<std::int64_t> asset_ids);

// Takes the row of an asset whose file is gone or moved away out of the catalogue with everything
// hanging on it, all or nothing, and then its cached images. `before_commit` runs inside the
// transaction: when it fails, the row stays.
Status remove_asset_row(db::Connection& db, const CatalogState& state, std::int64_t id,
                        const std::function<Status()>& before_commit = nullptr);

// True for a file system of a known network kind, false for a known local one; a message for a kind
// that may be either (FUSE file systems of other kinds, types not known), for a path holding a NUL
// byte ("Ungültiger Dateipfad") and when the path cannot be examined (the system's text).
Result<bool> is_network_volume(const std::string& path);

}  // namespace lumora::editing
