#pragma once

#include <string>
#include <string_view>

namespace lumora {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every maximal invalid sequence becomes U+FFFD, as lossy decoders do.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace lumora
