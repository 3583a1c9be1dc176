// The wording of the JSON readers' own errors, shared by the command arguments and the records that
// features read themselves.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"

namespace lumora {

// A value of the wrong type: "invalid type: string \"x\", expected a boolean".
std::string json_type_error(const Json& value, std::string_view expected);

// A field that holds a count or a number the user gave: an unsigned integer, or a signed one that
// is not negative. A negative one throws "invalid value: integer `-1`, expected u64", anything else
// (also 3.0) the type error with the expectation "u64".
std::uint64_t read_u64_value(const Json& value);

}  // namespace lumora
