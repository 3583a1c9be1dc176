// 32-bit floats as JSON numbers in their own shortest round-trip form: 0.1f is "0.1", not the
// "0.10000000149011612" that its widening to double prints. Long arrays of them (waveform peaks)
// are written straight to text with this.
#pragma once

#include <string>

namespace lumora {

// Appends the float as a JSON number, keeping a fraction ("1.0"); non-finite values become null.
void append_f32_json(std::string& out, float value);

}  // namespace lumora
