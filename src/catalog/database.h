// Catalogue connections: every command and job opens its own with open_database and drops it when done.
#pragma once

#include <string_view>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora {

// Opens (creating if missing) a catalogue file with our settings: read-write, URI names, no
// per-connection mutex, the NATURAL_FILENAME collation, foreign keys on, synchronous NORMAL and a
// five-second busy timeout. The error is SQLite's own text.
Result<db::Connection> open_database(std::string_view path);

// Registers NATURAL_FILENAME on a connection opened elsewhere (such as a raw benchmark connection).
int register_natural_filename_collation(sqlite3* handle);

}  // namespace lumora
