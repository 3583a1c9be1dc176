// Standard Base64 (RFC 4648 alphabet, with padding).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora {

std::string base64_encode(std::string_view bytes);
// Appends the Base64 text of `bytes` to `out` (a data URL after its prefix, without another copy).
void base64_append(std::string& out, std::string_view bytes);

// The bytes of standard Base64 text; padding is optional. Nothing when a character lies outside the
// alphabet or the length cannot be Base64.
std::optional<std::string> base64_decode(std::string_view text);

// The bytes of canonical standard Base64 text: a length that is a multiple of four, "=" exactly where
// the last group needs it and nowhere else, no other character (no line breaks), and no bits set in
// the last character beyond those the bytes use. Nothing otherwise.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace lumora
