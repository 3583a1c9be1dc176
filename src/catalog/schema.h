// The catalogue file format: creating a new catalogue and upgrading older layouts, on every open.
#pragma once

#include <string>
#include <string_view>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora {

// Brings the file behind `db` to the current layout (creating every table on an empty file) and runs
// the one-shot repairs that have not yet run. Throws lumora::Error with the failing step's text.
// `db` must come from open_database (foreign keys and NATURAL_FILENAME are relied on) and must not be
// inside a transaction.
void ensure_catalog_schema(db::Connection& db);

// The same on a file: opens its own connection with open_database, runs every step and closes it,
// whatever the outcome. The error is open_database's or SQLite's text.
Status ensure_catalog_schema(std::string_view path);

// Creates the full-text table over file names and paths if missing, with its three triggers on
// `assets` (the update trigger always anew). Autocommit; throws SQLite's text.
void create_asset_search_index(db::Connection& db);

// Probes whether the full-text index matches `assets` and rebuilds it when it does not.
// Returns true when it rebuilt. Autocommit; throws SQLite's text when the rebuild fails.
bool repair_asset_search_index(db::Connection& db);

// Creates the trigram index over file names that name searches narrow their candidates with, with its
// three triggers on `assets` (the index over names and whole paths of earlier versions goes), and fills
// it from the items when it is new or does not hold the first and the last item. Returns true when it
// filled it. Autocommit; throws SQLite's text.
bool ensure_substring_index(db::Connection& db);

// Fills that index anew from the items. Throws SQLite's text.
void refill_substring_index(db::Connection& db);

// Creates the per-folder item counts the folder tree reads (`folder_asset_counts`) with their three
// triggers on `assets`, and beside them the folders' paths with their trigram index that name searches
// look in (`folder_names`, `folder_name_trigrams`), kept by triggers on the counts; fills both from the
// items when a table is new or lacked a trigger.
// Returns true when it filled them. Throws SQLite's text.
bool ensure_folder_asset_counts(db::Connection& db);

// Counts every folder's items anew, for a file whose counts cannot be trusted (one from elsewhere).
void refill_folder_asset_counts(db::Connection& db);

// A readable, stable text of a catalogue's layout: every schema object's SQL in creation order, the
// columns of every table, and the catalogue_meta rows (the random cache id masked). Used to compare a
// new catalogue against the checked-in layout.
std::string dump_catalog_schema(db::Connection& db);

}  // namespace lumora
