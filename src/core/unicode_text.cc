/*
 * Trims, splits, joins and lower-cases text one code point at a time on top of the decoder in
 * core/utf8.h. Trimming and splitting return views into the caller's text, which must outlive
 * them; joining and lower-casing build new strings. Invalid bytes never count as white space, so
 * they stay part of a piece, and lower-casing copies them through.
 */
#include "core/unicode_text.h"

#include <cstdint>

#include "core/utf8.h"

namespace lumora {
namespace {

// Decodes one code point at `i` and advances past it; an invalid sequence reads as U+FFFD, which
// is no white space.
char32_t decode_at(std::string_view s, std::size_t& i) {
  Utf8Step step = decode_utf8(s.substr(i));
  i += step.length;
  return step.valid ? step.code_point : 0xFFFD;
}

bool is_white_space(char32_t c) { return is_unicode_white_space(c); }

char32_t to_lower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xD7 is the multiplication sign, which sits among the capitals but has no lower case.
  if ((c >= 0xC0 && c <= 0xDE) && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
    // Latin Extended-A pairs upper/lower on even/odd code points, shifted by one between 0x139 and 0x148
    // and from 0x179 on.
    bool shifted = (c >= 0x139 && c <= 0x148) || c >= 0x179;
    // 0x100 is even and becomes 0x101; in the shifted stretch 0x139 is odd and becomes 0x13A.
    bool upper = shifted ? (c % 2 == 1) : (c % 2 == 0);
    return upper ? c + 1 : c;
  }
  if (c == 0x178) return 0xFF;
  // 0x3A2 is an unassigned gap in the Greek capitals.
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  // These Cyrillic capitals lie 80 before their small letters, not 32: 0x401 becomes 0x451.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c == 0x1E9E) return 0xDF;
  return c;
}

}  // namespace

std::string_view trim_unicode_start(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    // Decoding moves `next` past the character even when it ends the loop, so `start` follows only
    // after white space.
    std::size_t next = start;
    if (!is_white_space(decode_at(text, next))) break;
    start = next;
  }
  return text.substr(start);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_whitespace(text); }

std::vector<std::string_view> split_unicode_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  // npos means that no piece is open. For "a", two blanks and "b", the first blank stores "a", the
  // second finds nothing open, and "b" is stored after the loop.
  std::size_t piece_start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t at = i;
    bool white = is_white_space(decode_at(text, i));
    if (white) {
      if (piece_start != std::string_view::npos) out.push_back(text.substr(piece_start, at - piece_start));
      piece_start = std::string_view::npos;
    } else if (piece_start == std::string_view::npos) {
      piece_start = at;
    }
  }
  if (piece_start != std::string_view::npos) out.push_back(text.substr(piece_start));
  return out;
}

// The result has one piece more than there are separators: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty piece. `separator` must not be empty, because the search moves
// forward by its length.
std::vector<std::string_view> split_all(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    Utf8Step step = decode_utf8(text.substr(i));
    if (step.valid) {
      // The new letter may take fewer bytes than the old one (0x1E9E takes three, 0xDF two), so
      // `i` advances by the length read, not the length written.
      append_utf8(out, to_lower(step.code_point));
    } else {
      out.append(text.substr(i, step.length));  // invalid bytes stay as they were
    }
    i += step.length;
  }
  return out;
}

}  // namespace lumora
