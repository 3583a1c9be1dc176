// What the recording of a file needs of the preview cache: the thumbnail job it hands to the thumbnail
// runner, the version a thumbnail of a source must have, and the name of a PSD's viewer preview.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}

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

// The thumbnail version a thumbnail of this source needs; a stored version below it is outdated.
// Audio 5, video 4, HEIC/HEIF 7, Affinity documents ("af") 5, everything else 2.
int thumbnail_version_for_source(std::string_view path);

// The viewer preview made together with a PSD's thumbnail: previews/"{key}-{modified_at}.jpg", the key
// being the asset's uuid (its id when the uuid is empty). Errors: the database's or the system's text
// (an unknown id is the database's no-row text).
Result<std::string> thumbnail_file_name(db::Connection& db, const CatalogState& state, std::int64_t asset_id);

}  // namespace lumora::media
