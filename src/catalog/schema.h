// The catalogue file format: creating a new catalogue and upgrading older layouts, on every open.
#pragma once

#include "catalog/sqlite.h"

namespace lumora {

// Brings the file behind `db` to the current layout (creating every table on an empty file) and runs
// the one-shot repairs that have not yet run. Throws lumora::Error with the failing step's text.
void ensure_catalog_schema(db::Connection& db);

}  // namespace lumora
