// HEIC/HEIF decoding to an 8-bit sRGB PNG, run in a child process of our own executable so that a
// hostile or broken file can only take the child down.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
// Decodes `input_path` and writes an RGBA PNG to `output_path`, scaled down so that its longer side is
// `max_edge` (0 = full size). Pixels stay in stored orientation. Returns 0 or the failing step:
// 1 paths (also an output path that is not absolute or names no file), 2 opening the file as HEIF
// (also anything that is not a regular file), 3 decoding (also an image whose declared size is over
// the pixel budget), 4 target buffer, 5 colour conversion or scaling, 6 creating the output file,
// 7 writing the PNG.
int lm_heic_sdr(const char* input_path, const char* output_path, std::uint32_t max_edge);
}

namespace lumora::bridge {

// An unsigned 32-bit decimal with an optional leading "+", nothing else.
std::optional<std::uint32_t> check_heic_sdr_arguments(std::string_view size);
inline constexpr std::string_view heic_sdr_bad_size_message = "Ungültige Vorschaugröße";
inline constexpr std::string_view heic_sdr_bad_arguments_message = "Ungültige HEIC-Decoderargumente";

// The scaled size for a decoded w × h image: halves round away from zero, each side at least 1.
struct Size {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const Size&) const = default;
};
Size heic_target_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_edge);

// The output must be an absolute path that ends in a file name.
bool is_heic_output_path(std::string_view path);

// Caps of the child's own resources, set by the child before it decodes: address space and CPU
// seconds (all threads together; the parent's wall-clock limit is 60 s).
inline constexpr rlim_t kHeicChildAddressSpace = rlim_t{4} << 30;
inline constexpr rlim_t kHeicChildCpuSeconds = 120;
void limit_heic_child_resources();

// Calls lm_heic_sdr; a non-zero step becomes "HEIC-SDR-Decodierung fehlgeschlagen (Schritt {})".
// Nothing on success.
std::optional<std::string> run_heic_sdr_child_mode(const std::string& input_path,
                                                   const std::string& output_path, std::uint32_t size);

}  // namespace lumora::bridge
