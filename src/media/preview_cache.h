// The thumbnail and viewer-preview cache of a catalogue: the job a recording hands to the thumbnail
// runner, the file names, the thumbnail version each kind of source needs, removal of an asset's cache
// files, and the two commands that hand pictures to the page as data URLs.
//
// Only files of our own naming inside this catalogue's own cache folders are ever served or deleted:
// a thumb_path that points anywhere else (another catalogue's cache, a user's file) counts as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/asset_removal.h"
#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora::media {

// One thumbnail to render: from `source` into `thumb_path` for the asset; `is_new` when the asset's row
// was inserted by the run that made the job.
struct ThumbnailJob {
  std::string source;
  std::string thumb_path;
  std::int64_t asset_id = 0;
  bool is_new = false;

  bool operator==(const ThumbnailJob&) const = default;
};

inline constexpr std::uint32_t kThumbnailEdge = 640;
inline constexpr int kThumbnailQuality = 82;
inline constexpr std::uint32_t kViewerPreviewEdge = 2400;
inline constexpr int kViewerPreviewQuality = 90;

// The thumbnail version a thumbnail of this source needs; a stored version below it is outdated.
// Audio 5, video 4, HEIC/HEIF 7, Affinity documents ("af") 5, everything else 2.
int thumbnail_version_for_source(std::string_view path);

// The viewer preview made together with a PSD's thumbnail: previews/"{key}-{modified_at}.jpg", the key
// being the asset's uuid (its id when the uuid is empty). Errors: the database's or the system's text
// (an unknown id is the database's no-row text).
Result<std::string> thumbnail_file_name(db::Connection& db, const CatalogState& state, std::int64_t asset_id);

// The name of an asset's files in the previews folder begin with this key and a hyphen.
std::string asset_cache_key(const std::string& asset_uuid, std::int64_t asset_id);

// Removes thumbnails/"<uuid>.jpg", the stored thumbnail when it is a file of that kind in our own
// thumbnails folder, and every previews/"<key>-*" of the asset. Never fails.
void delete_asset_preview_files(const CatalogCacheDirs& dirs, std::int64_t asset_id,
                                const std::string& asset_uuid,
                                const std::optional<std::string>& stored_thumb_path);

// True when `path` names a regular file directly inside `folder`, both with every link resolved.
bool is_file_in_cache_folder(const std::string& path, const std::string& folder);

// The viewer preview as a data URL, rendered when the catalogue has none for the asset's current
// modification time; null for an unknown id.
Result<std::optional<std::string>> create_preview_data(std::int64_t asset_id, const CatalogState& state);

Result<std::optional<std::string>> thumb_path_for_asset(db::Connection& db, std::int64_t asset_id);

// Commands.
Result<std::optional<std::string>> preview_data(std::int64_t id, CatalogState& state);
Result<std::optional<std::string>> thumbnail_data(std::int64_t id, CatalogState& state);

}  // namespace lumora::media
