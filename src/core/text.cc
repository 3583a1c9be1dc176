/*
 * Trims, parses and encodes short texts byte by byte. The number parser checks the whole text
 * against its own grammar before std::from_chars sees it. The duration parser cuts at colons and
 * hands each part to the number parser. Neither parser trims, so a blank next to a number makes it
 * fail.
 */
#include "core/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace lumora {

std::string_view trim_ascii_whitespace(std::string_view text) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<double> parse_decimal_text(std::string_view text) {
  auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (digit(i)) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (digit(i)) ++i, ++digits;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, while "." and "-" fail.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (digit(i)) ++i, ++exponent_digits;
    if (exponent_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // std::from_chars accepts a leading minus but no plus. The digit check above guarantees that
  // `text` is not empty here.
  std::string_view body = text.front() == '+' ? text.substr(1) : text;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  // Out of range, from_chars leaves `value` untouched; strtod supplies the limit instead, infinity
  // for "1e999". The copy gives it the terminating zero it needs.
  if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(body).c_str(), nullptr);
  return value;
}

std::optional<double> parse_duration_text(std::string_view text) {
  double total = 0;
  for (std::size_t i = 0;; ++i) {
    if (i == 3) return std::nullopt;  // more than hours, minutes and seconds
    std::size_t colon = text.find(':');
    auto value = parse_decimal_text(text.substr(0, colon));
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    // The first part may be larger, so "90:00" is 5400 seconds.
    if (i > 0 && *value >= 60) return std::nullopt;
    // "1:02:03" runs through 1, 1 * 60 + 2 = 62 and 62 * 60 + 3 = 3723.
    total = total * 60 + *value;
    if (colon == std::string_view::npos) return total;
    text.remove_prefix(colon + 1);
  }
}

std::string percent_encode(std::string_view text, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Read as unsigned, so that `c >> 4` stays within the 16 hex digits for bytes from 0x80 up.
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace lumora
