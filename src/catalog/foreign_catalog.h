// What a catalogue file that is not ours may bring in.
//
// A chosen catalogue, a backup or a file to add was written by whoever had the file: its schema may
// hold triggers that run on our writes, views in place of tables, queries that never end, and source
// folders that would open the whole disk to the page. A copy we install or merge keeps only the
// schema objects our own schema creates, the work on the file is bounded in time, and its source
// folders are taken only where the user's own files live.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora {

inline constexpr std::string_view kNotALumoraCatalogue = "Die gewählte Datei ist kein Lumora-Katalog";
inline constexpr std::string_view kForeignCatalogueTooSlow =
    "Die gewählte Datei konnte nicht in angemessener Zeit gelesen werden. Der aktive Katalog wurde nicht "
    "verändert.";

// How long the work on one such file may take in all; tests shorten it.
std::chrono::milliseconds foreign_catalog_time_limit();
void set_foreign_catalog_time_limit(std::chrono::milliseconds limit);

// Fails with kNotALumoraCatalogue unless `assets` in the schema `schema` of the connection is an
// ordinary table (not a view, not a virtual table), and also when the file is no SQLite database.
// Other failures are SQLite's text. With `only_wrong_kind`, only an `assets` that is there but no
// table is refused: a file without one, or no database at all, passes (its statements then fail with
// SQLite's own text).
Status check_catalog_tables(db::Connection& db, std::string_view schema = "main",
                            bool only_wrong_kind = false);

// Drops from a copy every trigger, view, index and virtual table that is not one of our own schema
// objects with the very same definition; with `tables` also every ordinary table our schema does not
// have. Throws SQLite's text.
void drop_foreign_schema_objects(db::Connection& copy, bool tables);

// Whether a source folder of a foreign catalogue may be taken as it is: an absolute, plain path below
// the home folder or a volume folder of the mount bases, not the home folder's parent or "/"; and when
// it exists, a folder of this user whose resolved path lies there too.
bool acceptable_incoming_root(std::string_view path);

// On a copy: removes the source folders that are neither in `known_roots` (those of the active
// catalogue) nor acceptable, with their items, and gives the copy a new cache id when its own is not
// a plain name (it becomes a folder name below the cache folder). Throws SQLite's text.
void limit_foreign_roots(db::Connection& copy, const std::vector<std::string>& known_roots);

// The source folders of the catalogue at `path`; empty when it cannot be read.
std::vector<std::string> catalog_root_paths(std::string_view path);

}  // namespace lumora
