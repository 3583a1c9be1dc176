// The JSON type of the back-end. Records keep their keys in declaration order, which is part of the
// interface with the front-end, so everything we emit is an ordered_json.
#pragma once

#include <nlohmann/json.hpp>

namespace lumora {
using Json = nlohmann::ordered_json;
}  // namespace lumora
