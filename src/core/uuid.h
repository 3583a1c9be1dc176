#pragma once

#include <string>

namespace lumora {

// A new random UUID version 4 (RFC 4122 variant), 36 lower-case characters in 8-4-4-4-12 groups.
std::string new_uuid_string();

}  // namespace lumora
