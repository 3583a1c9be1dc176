#include "core/time.h"

#include <chrono>

namespace lumora {

std::int64_t now_timestamp() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace lumora
