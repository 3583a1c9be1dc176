// Exporting a collection tree: the tree read from the catalogue in its exported form, and the command
// that writes it into a new folder beside the user's files (`manifest.json`, the order file and, for
// music, the playlist file).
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

// The tree of one collection as exported, members with their catalogue ids. Reads on `db` without a
// transaction of its own; an unknown id throws the database layer's no-row text.
ExportedCollectionNode export_collection_node(db::Connection& db, std::int64_t node_id);

// Asks for a parent folder and writes the collection `node_id` into a new folder there, named after
// `export_name` (trimmed) or else the collection. A collection whose members are all audio files is a
// music export: "<name>.Playlist" with `playorder.txt` and the playlist "<name>.json"; anything else
// "<name>.bildsammlung" with `slideorder.txt`. A taken name gets "-<unix seconds>", then a count.
// Nothing is written before every file's content is ready.
Result<CollectionTransferResult> export_collection(runtime::Runtime& app, const CatalogState& state,
                                                   std::int64_t node_id,
                                                   std::optional<std::string> export_name);

// Creates the export folder in `parent` (made with its parents when missing): "<name>.<extension>",
// else "<name>-<now>.<extension>", else "<name>-<now>-2.<extension>", … Each is made with an
// exclusive mkdir, so nothing that already stands there is used.
Result<std::string> create_export_folder(const std::string& parent, const std::string& name,
                                         const std::string& extension, std::int64_t now);

}  // namespace lumora::collections
