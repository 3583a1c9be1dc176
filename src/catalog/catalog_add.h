// Adding another catalogue file to the active one: its source folders, its items with their metadata
// and analyses, its usable thumbnails, its visible manual places and its collection tree with the
// memberships. The chosen file is only read; the merge works on a copy beside the active catalogue,
// attached as `incoming`, and changes the active catalogue in one transaction or not at all.
#pragma once

#include <string>
#include <string_view>

#include "catalog/catalog_replace.h"
#include "catalog/catalog_save.h"
#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora {

// Longest time the merge held the write lock in the last call, for the benchmark.
struct MergeTiming {
  double write_lock_ms = 0;
};

// The merge on `db` (the active catalogue with the copy attached as `incoming`), in one BEGIN IMMEDIATE
// transaction. `thumbnails` are the copy's usable thumbnails; its stats' `reused` is set here.
Result<CatalogReplaceResult> merge_catalog_file(db::Connection& db, ThumbnailCacheIndex& thumbnails,
                                                std::string_view chosen, MergeTiming* timing = nullptr);

// Adds the file at `chosen` to the active catalogue at `active`: the conflict check, then the merge.
// The background jobs of `state` are stopped first and refused while an import or the address
// backfill writes.
Result<CatalogReplaceResult> add_catalog_file(runtime::Runtime& app, CatalogState& state,
                                              const std::string& chosen, MergeTiming* timing = nullptr);

// The command: asks for the file ("Hinzufügen abgebrochen" when cancelled) and adds it.
Result<CatalogReplaceResult> add_catalog(runtime::Runtime& app, CatalogState& state);

}  // namespace lumora
