// JSON written straight to text, and answers that travel as such text.
//
// A page of 200 asset records is ~9,400 members: built as Json objects it costs an allocation per
// member and string, a walk to dump it and another to free it, more than reading the rows from the
// catalogue. Types that know their JSON shape write it here instead, and the answer carries the
// finished text to the bridge, which splices it into its reply unparsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace lumora {

// Appends JSON text as nlohmann's dump writes it (no blanks, UTF-8 kept as is, the same escapes).
// Strings must be valid UTF-8; reals keep a fraction ("2.0") and non-finite ones become null, as
// in a dump. The caller writes a well-formed sequence: keys only inside objects, one value each.
class JsonText {
 public:
  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // The next member's key; its value follows.
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void integer(std::int64_t value);
  void real(double value);
  void string(std::string_view value);
  // Bytes that may not be UTF-8 (a path): as they are when they are, else in their lossy form.
  void lossy_string(std::string_view bytes);

  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      null();
    }
  }
  void value(bool v) { boolean(v); }
  void value(std::int64_t v) { integer(v); }
  void value(double v) { real(v); }
  void value(const std::string& v) { string(v); }

  template <class T>
  void member(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  // The text written so far as a prewritten answer (see below); the writer is empty afterwards.
  Json take();

 private:
  void open(char c);
  void close(char c);
  // A comma before an element that follows another in an array.
  void separate();

  void put(char c) { out_.push_back(static_cast<std::uint8_t>(c)); }
  void put(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    out_.insert(out_.end(), bytes, bytes + text.size());
  }

  // The bytes a prewritten answer keeps: written in place, handed over without a copy.
  std::vector<std::uint8_t> out_;
  bool after_value_ = false;  // the container open now holds a value already
  bool after_key_ = false;    // a key was written and waits for its value
};

// A prewritten answer is a Json that stands for finished JSON text (a binary value of a subtype of
// its own). Only the outermost value of a command's answer may be one; whoever needs the value
// itself expands it.
Json prewritten_json(std::string_view text);
// The text a prewritten value stands for; nothing for every other value.
std::optional<std::string_view> prewritten_text(const Json& value);
// The value with a prewritten one parsed; anything else unchanged.
Json expand_prewritten(Json value);

}  // namespace lumora
