// Writing an ExifFields record into its asset's row, with the coarse place name of its position.
//
// The place name may need a request to the geocoding service (up to about ten seconds). No request
// is ever made while the connection holds a write transaction, because that would keep every other
// writer of the catalogue waiting: a caller that writes in a transaction resolves the place first
// with `resolve_exif_place` and hands the result to `store_exif`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/sqlite.h"
#include "core/result.h"
#include "media/exif.h"

namespace lumora::media {

// The coarse place name for a record's position, resolved before the row is written.
struct ExifPlace {
  std::optional<std::string> name;
};

// Looks the place name up for the record's coordinates (both must be present): from the
// location_cache, else from the geocoding service, caching the outcome. Inside a write transaction
// only the cache is read. Never fails; a failed lookup gives no name.
ExifPlace resolve_exif_place(db::Connection& db, const ExifFields& fields);

// Writes the fields into the asset's row with metadata version 3, resolving the place name first
// (as resolve_exif_place does). Opens no transaction of its own. The error is the database's text.
Status store_exif(db::Connection& db, std::int64_t asset_id, const ExifFields& fields);

// The same with a place name resolved earlier, so that the write itself never waits for the network.
Status store_exif(db::Connection& db, std::int64_t asset_id, const ExifFields& fields,
                  const ExifPlace& place);

}  // namespace lumora::media
