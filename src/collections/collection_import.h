// Importing a collection tree from a `manifest.json`: a new top-level collection with the tree's
// sub-collections, members matched by their exact catalogue path, all in one transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "collections/collection_manifest.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::collections {

// Asks for the manifest file and builds its tree as a new top-level collection after the others.
// A format other than the collection tag is "Unbekanntes Sammlungsformat"; a failure changes nothing.
Result<CollectionTransferResult> import_collection(runtime::Runtime& app, const CatalogState& state);

// The same for a manifest file already chosen.
Result<CollectionTransferResult> import_collection_file(const CatalogState& state, const std::string& path);

struct ImportedTreeCounts {
  std::uint64_t nodes = 0;
  std::uint64_t written = 0;
  std::uint64_t missing = 0;
};

// Inserts `node` below `parent_id` (top level when none) with its subtree, inside the caller's
// transaction. Throws the database's text.
ImportedTreeCounts import_collection_tree(db::Connection& db, const ExportedCollectionNode& node,
                                          std::optional<std::int64_t> parent_id);

// The asset with exactly this path, if any.
std::optional<std::int64_t> asset_id_for_path(db::Connection& db, const std::string& path);

}  // namespace lumora::collections
