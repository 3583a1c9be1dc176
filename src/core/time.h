// Time as the catalogue stores it, as messages show it, and as timings report it.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

namespace lumora {

// Current UTC time in whole seconds since the Unix epoch, as the catalogue stores times.
std::int64_t now_timestamp();

// The current local time written with a strftime format ("%Y-%m-%dT%H:%M:%S").
std::string local_time_text(const char* format);

// Seconds × 1000 + nanoseconds ÷ 1,000,000, truncated; 0 for a negative span.
std::uint64_t whole_ms(std::chrono::nanoseconds elapsed);
inline std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return whole_ms(std::chrono::steady_clock::now() - start);
}

}  // namespace lumora
