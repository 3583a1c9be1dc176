/*
 * Reads the system clock as epoch seconds or formatted local time, and reduces nanosecond spans to
 * whole milliseconds.
 */
#include "core/time.h"

#include <chrono>

namespace lumora {

std::int64_t now_timestamp() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string local_time_text(const char* format) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buffer[64];
  // A text that does not fit the buffer with its terminator makes strftime return 0, and the
  // result is empty.
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

std::uint64_t whole_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() < 0) return 0;
  // 1,234,567,890 ns splits into 1 s and 234,567,890 ns, giving 1000 + 234 = 1234.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  auto nanos = elapsed - seconds;
  return static_cast<std::uint64_t>(seconds.count()) * 1000 +
         static_cast<std::uint64_t>(nanos.count()) / 1'000'000;
}

}  // namespace lumora
