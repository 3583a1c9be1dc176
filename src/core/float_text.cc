/*
 * Appends one float to a growing text by std::to_chars at float width, after non-finite values and
 * positive zero have returned early.
 */
#include "core/float_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace lumora {

void append_f32_json(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0.0f && !std::signbit(value)) {
    out += "0.0";  // most peaks of a waveform that is still being computed
    return;
  }
  std::array<char, 32> digits;
  char* end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  std::string_view text(digits.data(), static_cast<std::size_t>(end - digits.data()));
  out += text;
  // 100.0f prints as "100" and becomes "100.0"; "1e+10" stays as it is.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace lumora
