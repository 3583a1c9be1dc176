// The user's own list of place texts: prepared, assigned or renamed places offered as suggestions when
// an address is typed, pinned ones first. Names compare ignoring ASCII letter case, as the table's
// NOCASE key does.
#pragma once

#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::browse {

inline constexpr const char* kEmptyPlaceName = "Ortsname darf nicht leer sein";

struct ManualLocation {
  std::string name;
  bool pinned = false;
  bool operator==(const ManualLocation&) const = default;
};

void to_json(Json& out, const ManualLocation& location);

// The places not hidden: pinned first, then the most recently used, ties by name ignoring case.
Result<std::vector<ManualLocation>> list_manual_locations(const CatalogState& state);

// Records the trimmed name (or shows an existing row of that name again, with a new time).
Status create_manual_location(const CatalogState& state, const std::string& name);

// Gives every medium whose whole address is `previous` (ignoring ASCII case) the replacement and moves
// the place to the new name, merging into an existing place of that name. Both names are trimmed. A
// replacement that differs only in letter case renames the row in place, keeping its pin and count.
Status rename_manual_location(const CatalogState& state, const std::string& previous,
                              const std::string& replacement);

// Takes the place out of the suggestions (and unpins it); its row and count stay.
Status hide_manual_location(const CatalogState& state, const std::string& name);

Status set_manual_location_pinned(const CatalogState& state, const std::string& name, bool pinned);

}  // namespace lumora::browse
