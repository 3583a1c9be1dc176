// The JSON type of the back-end. Records keep their keys in declaration order, which is part of the
// interface with the front-end, so everything we emit is an ordered_json.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace lumora {
using Json = nlohmann::ordered_json;

// The one reader of JSON text that comes from outside (a file, a reply, a tool's output). Nesting
// deeper than this fails before anything is built: copying, dumping or comparing a value recurses
// once per level, and 50,000 levels end the process. Room for the deepest collection tree a manifest
// may hold (two levels for each of its 200 collections).
inline constexpr std::size_t kMaxJsonDepth = 512;

// The start of the refusal of deeper text, for readers that name the fault in their own words.
inline constexpr std::string_view kJsonTooDeep = "JSON ist zu tief verschachtelt";

// The parsed document. Text that is no JSON (trailing text and NUL bytes included) fails with
// "Kein gültiges JSON (Zeile L, Spalte C)", nesting past kMaxJsonDepth with "JSON ist zu tief
// verschachtelt (…)". A repeated key keeps its first place and takes the last value.
Result<Json> parse_json(std::string_view text);

// As parse_json, but a key given twice in one object fails with "duplicate field `key`": settings
// and plan files must not mean two things at once, and nlohmann would silently keep the last.
Result<Json> parse_json_unique_keys(std::string_view text);

// As parse_json, into objects sorted by key, for peers whose documents we hand back key-sorted.
Result<nlohmann::json> parse_sorted_json(std::string_view text);

// As parse_json, but a document with more than `max_depth` arrays and objects inside each other fails
// with "JSON nesting deeper than {max_depth}". Depth is counted while parsing, so a hostile reply is
// refused before a recursive copy, comparison or dump of it could run out of stack.
Result<Json> parse_json_bounded(std::string_view text, int max_depth);

// The value, or null when there is none.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// A member as a JSON value: an absent optional is null, a record goes through its own to_json.
template <class T>
Json json_field(const T& value) {
  return Json(value);
}
template <class T>
Json json_field(const std::optional<T>& value) {
  return optional_json(value);
}

}  // namespace lumora

// Defines the `to_json` of a record whose object holds the named members under their own names, in
// the order given, which is the key order. Written in the record's namespace, in place of a body:
//   LUMORA_JSON_FIELDS(Match, asset_id, old_path, new_path, file_size)
#define LUMORA_JSON_FIELD(member) lumora_json_out[#member] = ::lumora::json_field(lumora_json_record.member);
#define LUMORA_JSON_FIELDS(Record, ...)                                             \
  void to_json(::lumora::Json& lumora_json_out, const Record& lumora_json_record) { \
    lumora_json_out = ::lumora::Json::object();                                     \
    NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(LUMORA_JSON_FIELD, __VA_ARGS__))       \
  }
