// Storing a place text on media: the address of one medium, the address of many with the manual-place
// bookkeeping, and the older per-medium place column.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"

namespace lumora::browse {

// True when an address is recorded as a manual place: not blank, and a place path ("›") or a text
// without commas. A geocoder's comma-separated display name is stored on media but not recorded.
bool address_is_recorded_as_place(std::string_view trimmed_address);

// The trimmed address of one medium (blank clears it); manual places stay as they are.
Status set_asset_location_address(const CatalogState& state, std::int64_t asset_id,
                                  const std::string& address);

// The trimmed address on every listed medium in one transaction, recorded as a manual place whose use
// count grows by the number of ids given (repeats included).
Status set_asset_location_addresses(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                                    const std::string& address);

// The older place column on every listed medium; every non-blank text is recorded as a manual place.
Status set_asset_manual_location(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                                 const std::string& location);

}  // namespace lumora::browse
