/*
 * Converts between bytes and Base64 text, three bytes to four characters. Encoding has one
 * implementation, base64_append, which base64_encode calls on an empty string. Decoding has a
 * lenient and a strict function; the strict one checks the form of the text and then leaves the
 * conversion to the lenient one.
 */
#include "core/base64.h"

#include <cstdint>

namespace lumora {

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_append(out, bytes);
  return out;
}

// `bytes` must not view `out` itself, since the resize may move that buffer.
void base64_append(std::string& out, std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Sized once and written through a pointer: a thumbnail is tens of kilobytes, a character at a time
  // through push_back costs several times the encoding itself.
  std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* p = out.data() + start;
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = kAlphabet[(v >> 6) & 63];
    *p++ = kAlphabet[v & 63];
  }
  // One or two bytes are left over: "M" becomes "TQ==" and "Ma" becomes "TWE=".
  if (i < bytes.size()) {
    unsigned v = unsigned{in[i]} << 16;
    if (i + 1 < bytes.size()) v |= unsigned{in[i + 1]} << 8;
    *p++ = kAlphabet[(v >> 18) & 63];
    *p++ = kAlphabet[(v >> 12) & 63];
    *p++ = i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    *p++ = '=';
  }
}

namespace {

int value_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// "TR==" is refused, as R is 17 and its low four bits are 0001, though base64_decode gives "M" for
// it.
std::optional<std::string> base64_decode_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  std::string_view digits = text.substr(0, text.size() - padding);
  // The unused low bits of the last digit: 4 before "==", 2 before "=".
  if (padding > 0 && (value_of(digits.back()) & (padding == 2 ? 0x0F : 0x03)) != 0) return std::nullopt;
  for (char c : digits)
    if (value_of(c) < 0) return std::nullopt;
  return base64_decode(digits);
}

std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A single left-over character carries six bits, less than a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = value_of(c);
    if (v < 0) return std::nullopt;
    // Bits already written out stay in `acc` until they are shifted off its top; the 0xFF mask
    // below hides them. `bits` never exceeds 12.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace lumora
