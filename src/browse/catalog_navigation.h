// Everything the two side panes show of the catalogue's structure, in one answer: the collection tree,
// the folder tree and the number of media in any collection.
#pragma once

#include <cstdint>
#include <vector>

#include "browse/folder_tree.h"
#include "catalog/catalog_state.h"
#include "catalog/collections.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::browse {

struct CatalogNavigation {
  std::vector<CollectionEntry> nodes;
  std::vector<FolderEntry> folders;
  std::int64_t collection_asset_count = 0;
};

void to_json(Json& out, const CatalogNavigation& navigation);

// The three parts read in one read transaction, so they describe the same state of the catalogue. The
// first failure is the answer; nothing partial is returned.
Result<CatalogNavigation> catalog_navigation_from_connection(db::Connection& db);

// The command: the same on a read connection to the active catalogue.
Result<CatalogNavigation> catalog_navigation(const CatalogState& state);

}  // namespace lumora::browse
