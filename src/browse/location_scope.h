// The place levels of an asset and the place filter of the asset scope. The place tree and the filter
// derive levels with the same rules, so a bucket and its selection agree.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browse/asset_query.h"

namespace lumora::browse {

// The separator of place paths: space, U+203A, space.
inline constexpr std::string_view kPlaceSeparator = " \u203A ";

// The levels of one place, top level first, from the stored address and name texts (the name wins
// when it is not blank). A leading continent is dropped when more levels follow.
std::vector<std::string> location_levels(std::string_view address, std::string_view name);

// The condition selecting the assets of a place key and of every place below it; absent when the key
// names no place. Place texts match literally (LIKE patterns escaped), ignoring ASCII letter case.
std::optional<SqlFragment> location_scope_condition(std::string_view key);

}  // namespace lumora::browse
