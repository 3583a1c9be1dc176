// The address backfill: every image with coordinates and an empty address gets the geocoder's display
// name of its position as its address. It only ever fills empty addresses, also against an address
// the user stores while the job runs. One lookup per cell of about 110 m; requests go through the
// process-wide geocoder gate, which spaces them and backs off when the service refuses us.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "catalog/catalog_state.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::browse {

// Longest address the job stores; a longer display name is cut at a character boundary.
inline constexpr std::size_t kMaxStoredAddressBytes = 1024;

// Resets the record and starts the job on a thread of its own; "Der Adressabgleich läuft bereits"
// while one runs. The job keeps the catalogue path it was started with.
Status start_location_address_backfill(runtime::Runtime& app, std::shared_ptr<CatalogState> state);

// The work of one run, on the calling thread (the start command's thread runs it). A failure is also
// written into the record and sent as `location-progress`.
Status run_location_address_backfill(runtime::Runtime& app, CatalogState& state, const std::string& db_path);

// How many images a run would visit now.
Result<std::int64_t> missing_location_address_count(const CatalogState& state);

// Photos with a position that the place tree cannot show: no place name from their import and no
// address. `problem` is why the service's newest lookup failed (none once one was answered): the
// place pane says so and offers a new run.
struct UnnamedPlaceStatus {
  std::int64_t unnamed_count = 0;
  std::optional<std::string> problem;
};
void to_json(Json& out, const UnnamedPlaceStatus& status);
Result<UnnamedPlaceStatus> unnamed_place_status(const CatalogState& state);

}  // namespace lumora::browse
