#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace lumora {

// Current UTC time in whole seconds since the Unix epoch, as the catalogue stores times.
std::int64_t now_timestamp();

// The current local time written with a strftime format ("%Y-%m-%dT%H:%M:%S").
std::string local_time_text(const char* format);

}  // namespace lumora
