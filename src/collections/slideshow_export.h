// Exporting a slideshow into a self-contained show folder: pictures in `pic/` (large ones downsized to
// 2400 pixels), audio in `mp3/`, and beside them `manifest.json`, `slideorder.txt`, `slideconfig.txt`
// and `show.json`. Later runs synchronise into the same folder, writing only what changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "collections/collection_manifest.h"
#include "collections/slideshow_folder.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::collections {

// With `sync` the show goes into the folder of its last export, without a dialog, and only when that
// folder still holds a show of ours; otherwise the save dialog places it.
Result<CollectionTransferResult> export_collection_slideshow(runtime::Runtime& app, const CatalogState& state,
                                                             std::int64_t node_id, bool sync);

// The export into `folder`, chosen by the caller; `sync` as above.
Result<CollectionTransferResult> export_slideshow_to_folder(const CatalogState& state, std::int64_t node_id,
                                                            const std::string& folder, bool sync);

// What staging did: the entries in order, the files written and the members whose file is gone.
struct StagedShow {
  std::vector<SlideshowMediaEntry> entries;
  std::uint64_t written = 0;
  std::uint64_t missing = 0;
};

// Copies or downsizes each member into `pic/` or `mp3/` under a name unique over both folders. In a
// folder that existed before, a copy of the same size as its source is left in place, and so is a
// downsized picture whose source is unchanged since it was rendered (recorded on `db` for
// `collection_id`). The first failure to write is the answer.
Result<StagedShow> stage_slideshow_media(db::Connection& db, std::int64_t collection_id,
                                         const std::vector<ExportedCollectionAsset>& members,
                                         const std::string& pic_folder, const std::string& mp3_folder,
                                         std::unordered_set<std::string>& used_names, bool folder_existed,
                                         bool export_2400);

}  // namespace lumora::collections
