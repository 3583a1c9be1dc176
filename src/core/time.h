#pragma once

#include <cstdint>

namespace lumora {

// Current UTC time in whole seconds since the Unix epoch, as the catalogue stores times.
std::int64_t now_timestamp();

}  // namespace lumora
