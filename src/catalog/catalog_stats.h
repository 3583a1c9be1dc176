// What a catalogue, or one scope of it, adds up to: the numbers of the status line and of the
// catalogue statistics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/folder_entry.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora {

struct CatalogState;

struct CatalogStats {
  std::int64_t asset_count = 0;
  std::int64_t collection_count = 0;
  std::int64_t total_bytes = 0;
  std::int64_t total_duration_seconds = 0;
  // The folder and collection navigation, filled only by the whole-catalogue statistics; a scoped
  // statistic leaves it out of its JSON entirely (never null).
  std::optional<Json> navigation;
};

void to_json(Json& out, const CatalogStats& stats);

// The folder tree of the source folders and of the catalogue folders inside them, in byte order of the
// normalised paths.
std::vector<FolderEntry> source_folder_tree(const std::vector<std::string>& roots,
                                            const std::vector<std::string>& catalog_folders);

// The whole active catalogue: trashed records reconciled with the disk first, then the numbers and the
// first navigation (collection tree, folder tree, collection member count).
Result<CatalogStats> catalog_stats(CatalogState& state);

}  // namespace lumora
