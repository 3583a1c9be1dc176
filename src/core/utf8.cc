/*
 * Decodes and encodes UTF-8, and builds trimming, validation, cutting, repair and UTF-16
 * conversion on those two steps. decode_utf8 reports at least one byte for any non-empty input,
 * valid or not, and the loops here rely on that to move forward and end. They call it only while
 * bytes remain, since it reads the first byte unchecked. Trimming and cutting return views into
 * the caller's text; the conversions return new strings.
 */
#include "core/utf8.h"

#include <cstdint>
#include <vector>

namespace lumora {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  auto white_at = [&](std::size_t& i) {
    Utf8Step step = decode_utf8(text.substr(i));
    i += step.length;
    return step.valid && is_unicode_white_space(step.code_point);
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t next = start;
    if (!white_at(next)) break;
    start = next;
  }
  // A last byte that is ASCII and no white space is a whole character of its own: the text ends
  // there, without a walk through it.
  if (start < text.size()) {
    auto last = static_cast<unsigned char>(text.back());
    // Bytes from 0x80 up may be the tail of a wide space such as U+3000, so those texts take the
    // full walk below.
    if (last < 0x80 && !is_unicode_white_space(last)) return text.substr(start);
  }
  // Decoding only runs forward, so the walk notes the end of the last character that is not white
  // space: in "a b " `end` goes to 1, then 3, and the final blank leaves it there. A text of white
  // space alone skips the loop and gives an empty view.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    if (!white_at(i)) end = i;
  }
  return text.substr(start, end - start);
}

Utf8Step decode_utf8(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need;
  char32_t value;
  // Bounds for the second byte only. Some lead bytes narrow them, which rejects a forbidden form
  // before its remaining bytes are read.
  std::uint8_t lo = 0x80, hi = 0xBF;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms; they
  // all end in the last branch as one invalid byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {0, 1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) return {0, i, false};
    std::uint8_t b = byte(i);
    std::uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    // The offending byte is not counted, as it may begin a character of its own: E2 82 41 gives an
    // invalid step of length 2, and the next step reads "A".
    if (b < l || b > h) return {0, i, false};
    // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 0x29 is 0xE9.
    value = (value << 6) | (b & 0x3F);
  }
  return {value, need, true};
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2C, written as E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    Utf8Step step = decode_utf8(bytes);
    if (!step.valid) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t length = decode_utf8(text.substr(end)).length;
    // Checked before `end` moves, so a character that would cross the limit is left out whole:
    // "aé" with a limit of 2 gives "a". An invalid sequence is kept or dropped as a unit too.
    if (end + length > max_bytes) break;
    end += length;
  }
  return text.substr(0, end);
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    // Runs of ASCII, most of any path or name, are copied whole.
    std::size_t ascii = 0;
    while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
    if (ascii > 0) {
      out.append(bytes.substr(0, ascii));
      bytes.remove_prefix(ascii);
      // The run may have used up all the bytes, and decode_utf8 must not get an empty view, so the
      // loop condition is tested again.
      continue;
    }
    Utf8Step step = decode_utf8(bytes);
    if (step.valid) {
      out.append(bytes.substr(0, step.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(step.length);
  }
  return out;
}

std::string utf16_to_utf8(std::string_view bytes, bool big_endian) {
  if (bytes.size() >= 2) {
    auto b0 = static_cast<unsigned char>(bytes[0]), b1 = static_cast<unsigned char>(bytes[1]);
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE)) {
      big_endian = b0 == 0xFE;
      bytes.remove_prefix(2);
    }
  }
  std::vector<char16_t> units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      // The extra step of `i` then skips the second unit.
      append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else {
      append_utf8(out, u);  // a lone surrogate comes out as U+FFFD
    }
  }
  return out;
}

}  // namespace lumora
