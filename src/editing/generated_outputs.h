// Files that edits write next to their source become full catalogue members: recorded with their
// thumbnail, size and visual hash, given the descriptive fields of their source, and placed right
// behind the source in every collection (and its slideshow) that holds it.
//
// The operations work on the caller's connection and open no transaction of their own: a caller
// that needs all or nothing wraps them in one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::editing {

// Lets the page load a new output of the root at once. An output that lies in no source root
// (`new_root`: its folder was made a root for it just now, or the root is such an output folder)
// gets only its own folder, not what lies below it: that folder may be any folder of the user's. A
// failure only delays it until the scope refreshes.
void allow_in_media_scope(runtime::Runtime& app, db::Connection& db, std::int64_t root_id, bool new_root,
                          const std::string& path);

// Records the written file under the innermost source root that holds it (or its own folder as a new
// root), lets the page load it, renders its thumbnail and stores size, thumbnail and visual hash.
// The new (or existing) asset id; the failures of the root lookup, the recording and the renderer,
// "Bild wurde nicht in den Katalog übernommen", or the database's text.
Result<std::int64_t> import_generated_image(runtime::Runtime& app, db::Connection& db,
                                            const CatalogState& state, const std::string& path);

// Copies place, dates, rating, camera data, AI data, panorama sources and keywords of the source onto
// the generated asset, empty values included. Unknown ids change nothing.
Status inherit_generated_info_fields(db::Connection& db, std::int64_t source_id, std::int64_t generated_id);

// Inherits the fields, then puts the generated asset at the source's position + 1 in every collection
// holding the source (the later members move one down) and likewise in that collection's slideshow
// order when it holds the source. A collection that already holds the generated asset is left alone.
Status add_generated_crop_after_source_in_collections(db::Connection& db, std::int64_t source_id,
                                                      std::int64_t generated_id);

// Width and height as catalogued when both are at least 1, else from the file's header.
Result<std::pair<std::int64_t, std::int64_t>> asset_dimensions_for_id(db::Connection& db,
                                                                      std::int64_t asset_id,
                                                                      const std::string& path);

// Writes `bytes` as a new file in `folder` under the first free name of `name_at(0)` …
// `name_at(count - 1)`: to a hidden temporary file first, flushed, then renamed without replacing,
// so a name taken meanwhile (by a file, folder or link) is skipped, never overwritten, and no
// half-written file ever carries a final name. The path written, or the system's text, or
// "Kein freier Dateiname für {first name}" when every name is taken.
Result<std::string> write_generated_file(const std::string& folder, std::string_view bytes, int count,
                                         const std::function<std::string(int)>& name_at);

// The answer for a catalogued output: placed right after its source as
// `add_generated_crop_after_source_in_collections` does, its size from `asset_dimensions_for_id`.
Result<GeneratedOutput> place_generated_output(db::Connection& db, std::int64_t source_id,
                                               std::int64_t generated_id, const std::string& path);

}  // namespace lumora::editing
