// What every harness shares. A harness is one file fuzz/<name>_fuzz.cc that defines
//
//   std::vector<std::string> lumora::fuzz::seeds()   its seed inputs, made by code (no files)
//   extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
//
// and, when it needs a one-time set-up (a library started, a scratch catalogue made),
// lumora::fuzz::setup(). Every input must be handled without a crash, a sanitizer report, a leak or
// an uncaught exception; a reader that refuses the input with its error is the expected outcome.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::fuzz {

std::vector<std::string> seeds();
void setup();

// Reports a broken promise of the reader (a wrong answer rather than a crash) and stops, so that
// the fuzzer keeps the input.
[[noreturn]] void fail(std::string_view what);

// The input as text.
inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Whether the text is one or more ASCII digits, and the number they write.
inline bool all_digits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return !text.empty();
}
inline int digits_value(std::string_view text) {
  int v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  return v;
}

// A folder of this process's own for files a reader must open by path, on a memory file system
// where there is one; removed when the process ends normally.
const std::string& scratch_folder();
// Writes `bytes` to scratch_folder()/name (replacing it) and gives the path.
std::string write_scratch_file(std::string_view name, std::string_view bytes);

}  // namespace lumora::fuzz
