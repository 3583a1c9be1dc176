/*
 * Writes JSON straight into a byte buffer, where two flags decide the commas: a value calls
 * separate() before its text and leaves after_value_ set behind it. take() moves the buffer into a
 * binary Json marked by a subtype, prewritten_text recognises that mark, and expand_prewritten
 * parses the text back into an ordinary value.
 */
#include "core/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/utf8.h"

namespace lumora {
namespace {

// The subtype that marks a binary Json as finished JSON text ("JT"); byte payloads never carry one.
constexpr std::uint64_t kPrewrittenSubtype = 0x4A54;

constexpr std::array<char, 16> kHex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                       '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};

}  // namespace

void JsonText::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (after_value_) put(',');
}

// No stack of containers is needed: opening clears after_value_ so that the first element gets no
// comma, and close() sets it because the finished container is itself a value of its parent.
void JsonText::open(char c) {
  separate();
  put(c);
  after_value_ = false;
}

void JsonText::close(char c) {
  put(c);
  after_value_ = true;
}

void JsonText::key(std::string_view name) {
  if (after_value_) put(',');
  // Cleared so that string() puts no second comma before the name. string() sets it again, but
  // after_key_ makes the value's separate() skip the comma.
  after_value_ = false;
  string(name);
  put(':');
  after_key_ = true;
}

void JsonText::null() {
  separate();
  put("null");
  after_value_ = true;
}

void JsonText::boolean(bool value) {
  separate();
  put(value ? std::string_view("true") : std::string_view("false"));
  after_value_ = true;
}

void JsonText::integer(std::int64_t value) {
  separate();
  std::array<char, 24> digits;
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr;
  put(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
  after_value_ = true;
}

void JsonText::real(double value) {
  // Must come before separate(): null() calls it too, and in an array a second call would write a
  // second comma.
  if (!std::isfinite(value)) {
    null();
    return;
  }
  separate();
  // nlohmann's own shortest round-trip form, so a prewritten page reads exactly as a dumped one.
  std::array<char, 64> digits;
  char* end = nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
  put(std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
  after_value_ = true;
}

namespace {

// Whether any of the 8 bytes of `word` is below 0x20, a quote or a backslash (bytes from 0x80 up,
// the parts of UTF-8 sequences, never count).
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  auto zero_byte = [&](std::uint64_t w) { return (w - ones) & ~w & highs; };
  // Subtracting 0x20 sets the top bit of a byte below it, and ~word drops bytes that had that bit
  // already. A borrow can mark a neighbour wrongly, but only beside a real hit, so the yes or no
  // stays right.
  std::uint64_t control = (word - ones * 0x20) & ~word & highs;
  return (control | zero_byte(word ^ (ones * '"')) | zero_byte(word ^ (ones * '\\'))) != 0;
}

}  // namespace

void JsonText::string(std::string_view value) {
  separate();
  put('"');
  std::size_t plain_from = 0;
  auto flush = [&](std::size_t to) {
    if (to > plain_from) put(value.substr(plain_from, to - plain_from));
  };
  std::size_t i = 0;
  while (i < value.size()) {
    // Texts are mostly plain: eight bytes at a time until a word holds something to escape.
    if (i + 8 <= value.size()) {
      // memcpy allows a load from any alignment; byte order is irrelevant, as only the presence of
      // a hit counts.
      std::uint64_t word;
      std::memcpy(&word, value.data() + i, 8);
      if (!needs_escape(word)) {
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(value[i++]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // i is already past the special byte. For ab"c the quote is read with i = 3, so flush(2)
    // writes ab, and c waits from plain_from = 3 for the last flush.
    flush(i - 1);
    plain_from = i;
    switch (c) {
      case '"':
        put("\\\"");
        break;
      case '\\':
        put("\\\\");
        break;
      case '\b':
        put("\\b");
        break;
      case '\t':
        put("\\t");
        break;
      case '\n':
        put("\\n");
        break;
      case '\f':
        put("\\f");
        break;
      case '\r':
        put("\\r");
        break;
      default: {
        char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        put(std::string_view(escaped, sizeof escaped));
      }
    }
  }
  flush(value.size());
  put('"');
  after_value_ = true;
}

void JsonText::lossy_string(std::string_view bytes) {
  std::size_t ascii = 0;
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
  if (ascii == bytes.size() || is_valid_utf8(bytes.substr(ascii))) {
    string(bytes);
  } else {
    string(to_utf8_lossy(bytes));
  }
}

Json JsonText::take() {
  Json text = Json::binary(std::move(out_), kPrewrittenSubtype);
  // A moved-from vector has unspecified contents; clearing it lets the writer start a new text.
  out_.clear();
  after_value_ = after_key_ = false;
  return text;
}

Json prewritten_json(std::string_view text) {
  return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kPrewrittenSubtype);
}

std::optional<std::string_view> prewritten_text(const Json& value) {
  if (!value.is_binary()) return std::nullopt;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kPrewrittenSubtype) return std::nullopt;
  // The view points into the value's own bytes and must not outlive it.
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Json expand_prewritten(Json value) {
  if (auto text = prewritten_text(value)) return Json::parse(*text);
  return value;
}

}  // namespace lumora
