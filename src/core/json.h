// The JSON type of the back-end. Records keep their keys in declaration order, which is part of the
// interface with the front-end, so everything we emit is an ordered_json.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace lumora {
using Json = nlohmann::ordered_json;

// The parsed document, or the parser's own (English) error text.
Result<Json> parse_json(std::string_view text);

// As parse_json, but a key given twice in one object fails with "duplicate field `key`": settings
// and plan files must not mean two things at once, and nlohmann would silently keep the last.
Result<Json> parse_json_unique_keys(std::string_view text);

// The value, or null when there is none.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace lumora
