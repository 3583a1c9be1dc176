// The wording of the JSON readers' own errors, shared by the command arguments and the records that
// features read themselves.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace lumora {

// A value of the wrong type: "invalid type: string \"x\", expected a boolean".
std::string json_type_error(const Json& value, std::string_view expected);

}  // namespace lumora
