// The one UTF-8 decoder and encoder of the back-end. Strict: overlong forms, surrogates and code
// points above U+10FFFF are invalid, as in every lossy decoder the front-end and the tools use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumora {

// One step of decoding: the code point at the start of the bytes and how many bytes it took. When
// the bytes there are not well-formed, `valid` is false and `length` covers the maximal invalid
// prefix (at least one byte), which a lossy decoder replaces by one U+FFFD.
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};
// `bytes` must not be empty.
Utf8Step decode_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values above U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: every maximal invalid sequence becomes U+FFFD, as lossy decoders do.
std::string to_utf8_lossy(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that does not cut a character in two.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// True for the code points Unicode counts as white space (blank, tab, line breaks, no-break space,
// the typographic spaces and the ideographic space).
bool is_unicode_white_space(char32_t c);

// The text without leading and trailing Unicode white space; invalid bytes are no white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// UTF-16 code units (two bytes each, in the given order; a leading byte-order mark overrides it and
// is dropped) as UTF-8. Unpaired surrogates become U+FFFD; an odd last byte is ignored.
std::string utf16_to_utf8(std::string_view bytes, bool big_endian);

}  // namespace lumora
