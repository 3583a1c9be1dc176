// Replacing the content of the active catalogue by a copy of another catalogue file or of a backup.
// The chosen file is only ever read (read-only); the copy is prepared beside the active file (items in
// the user's trash dropped, thumbnails checked, identities, thumbnails, sizes and analyses of the
// items the outgoing catalogue has under the same path carried over) and then installed in its place.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_save.h"
#include "catalog/catalog_state.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora {

struct ThumbnailCacheEntry {
  std::string asset_uuid;
  std::string thumb_path;
  std::int64_t thumbnail_version = 0;
};

struct ThumbnailCacheIndex {
  std::vector<ThumbnailCacheEntry> entries;  // references whose file is there and named for its item
  ThumbnailCacheStats stats;                 // `reused` stays 0: the caller knows what it reuses
};

// Deletes the rows of items whose file lies in the user's trash, then brings the trashed items' records
// in line with the disk. "Der Benutzerordner ist nicht verfügbar" without a home folder.
Status drop_user_trash_assets(std::string_view catalog_path, const CatalogState& state);

// Which thumbnail references of a catalogue can be used as they are: the file is named "<uuid>.jpg"
// for its item and exists. Reads only the database and the files' metadata.
Result<ThumbnailCacheIndex> reuse_thumbnails_by_uuid(std::string_view catalog_path);

// Gives the items of `incoming` that the active catalogue has under the same path the active
// identity, a thumbnail and sizes where `incoming` has none, and the active image analysis.
Status carry_over_from_active_catalog(std::string_view active, std::string_view incoming);

Result<CatalogReplaceResult> replace_catalog(runtime::Runtime& app, CatalogState& state);
Result<CatalogReplaceResult> replace_catalog_from_backup(runtime::Runtime& app, CatalogState& state);

// Opens the native dialog for one catalogue file; nothing when the user cancelled.
Result<std::optional<std::string>> pick_catalog_file(runtime::Runtime& app, const std::string& title,
                                                     std::optional<std::string> start_folder,
                                                     const std::string& filter_name,
                                                     const std::vector<std::string>& extensions);

}  // namespace lumora
