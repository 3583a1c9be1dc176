#include "core/json.h"
#include "core/json_errors.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace lumora {
namespace {

// "Kein gültiges JSON (Zeile 2, Spalte 5)", counted as editors count: from 1, a column per byte.
std::string invalid_json_text(std::string_view text, std::size_t position) {
  position = std::min(position, text.size());
  std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + position, '\n'));
  std::size_t line_start = text.rfind('\n', position == 0 ? 0 : position - 1);
  line_start = line_start == std::string_view::npos || position == 0 ? 0 : line_start + 1;
  std::size_t column = position - line_start + 1;
  return "Kein gültiges JSON (Zeile " + std::to_string(line) + ", Spalte " + std::to_string(column) + ")";
}

// Builds the document as nlohmann's own DOM parser would, without its two hazards for outside
// text: nesting is bounded before anything is built (a copy, a dump or a comparison of the value
// recurses once per level), and an object's keys are found through a hash index instead of the
// ordered map's linear search, which made 300,000 keys take minutes.
template <class J>
class BoundedBuilder : public nlohmann::json_sax<J> {
 public:
  using typename nlohmann::json_sax<J>::number_integer_t;
  using typename nlohmann::json_sax<J>::number_unsigned_t;
  using typename nlohmann::json_sax<J>::number_float_t;
  using typename nlohmann::json_sax<J>::string_t;
  using typename nlohmann::json_sax<J>::binary_t;

  BoundedBuilder(std::string_view text, bool unique_keys) : text_(text), unique_keys_(unique_keys) {}

  J root;
  std::string error;

  bool null() override { return put(J(nullptr)); }
  bool boolean(bool v) override { return put(J(v)); }
  bool number_integer(number_integer_t v) override { return put(J(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(J(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(J(v)); }
  bool string(string_t& v) override { return put(J(std::move(v))); }
  bool binary(binary_t& v) override { return put(J::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(J::object()); }
  bool key(string_t& name) override {
    auto& object = open_.back();
    bool fresh;
    if constexpr (std::is_same_v<J, Json>) {
      auto [at, inserted] = object.keys.try_emplace(name, object.value->size());
      fresh = inserted;
      pending_ = inserted ? npos : at->second;
    } else {
      fresh = !object.value->contains(name);  // a sorted map finds its keys quickly itself
    }
    if (!fresh && unique_keys_) {
      error = "duplicate field `" + name + "`";
      return false;
    }
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(J::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    // nlohmann counts the offending byte as read.
    error = invalid_json_text(text_, position == 0 ? 0 : position - 1);
    return false;
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  struct Open {
    J* value;
    std::unordered_map<std::string, std::size_t> keys;  // objects only: key -> position
  };

  bool open(J value) {
    if (open_.size() >= kMaxJsonDepth) {
      error = std::string(kJsonTooDeep) + " (mehr als " + std::to_string(kMaxJsonDepth) + " Ebenen)";
      return false;
    }
    J* slot = put_slot(std::move(value));
    open_.push_back(Open{slot, {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  bool put(J value) {
    put_slot(std::move(value));
    return true;
  }

  // Places a value in the innermost open container, or as the root. A repeated key (where allowed)
  // keeps its first place and takes the last value, as the DOM parser does.
  J* put_slot(J value) {
    if (open_.empty()) {
      root = std::move(value);
      return &root;
    }
    J& container = *open_.back().value;
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    auto& object = container.template get_ref<typename J::object_t&>();
    if constexpr (std::is_same_v<J, Json>) {
      if (pending_ != npos) {
        auto at = object.begin() + static_cast<std::ptrdiff_t>(pending_);
        pending_ = npos;
        at->second = std::move(value);
        return &at->second;
      }
      // The key is known to be new: append without the ordered map's search.
      object.Container::emplace_back(std::move(pending_key_), std::move(value));
      return &object.back().second;
    } else {
      return &(object[std::move(pending_key_)] = std::move(value));
    }
  }

  std::string_view text_;
  bool unique_keys_;
  std::vector<Open> open_;
  std::string pending_key_;
  std::size_t pending_ = npos;
};

template <class J>
Result<J> parse_bounded(std::string_view text, bool unique_keys) {
  // The lexer takes a NUL byte for the end of the text, so "{} \0 anything" would pass.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) return Error(invalid_json_text(text, nul));
  BoundedBuilder<J> builder(text, unique_keys);
  bool ok = J::sax_parse(text, &builder);
  if (!ok) return Error(builder.error.empty() ? invalid_json_text(text, text.size()) : builder.error);
  return std::move(builder.root);
}

}  // namespace

namespace {

std::string json_type_name(const Json& value) {
  if (value.is_number_float()) return "floating point `" + value.dump() + "`";
  if (value.is_number()) return "integer `" + value.dump() + "`";
  if (value.is_string()) return "string " + value.dump();
  if (value.is_boolean()) return "boolean `" + value.dump() + "`";
  if (value.is_null()) return "null";
  if (value.is_array()) return "sequence";
  if (value.is_object()) return "map";
  return value.type_name();
}

}  // namespace

std::string json_type_error(const Json& value, std::string_view expected) {
  return "invalid type: " + json_type_name(value) + ", expected " + std::string(expected);
}

std::uint64_t read_u64_value(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < 0) throw Error("invalid value: integer `" + value.dump() + "`, expected u64");
    return static_cast<std::uint64_t>(v);
  }
  throw Error(json_type_error(value, "u64"));
}

Result<Json> parse_json(std::string_view text) { return parse_bounded<Json>(text, false); }

Result<Json> parse_json_unique_keys(std::string_view text) { return parse_bounded<Json>(text, true); }

Result<nlohmann::json> parse_sorted_json(std::string_view text) {
  return parse_bounded<nlohmann::json>(text, false);
}

Result<Json> parse_json_bounded(std::string_view text, int max_depth) {
  bool too_deep = false;
  // `depth` counts the containers already open; values past the limit are refused as they start.
  auto limit = [&](int depth, Json::parse_event_t event, Json&) {
    if (too_deep) return false;
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_depth) {
      too_deep = true;
      return false;
    }
    return true;
  };
  try {
    Json parsed = Json::parse(text.begin(), text.end(), limit);
    if (too_deep) return Error("JSON nesting deeper than " + std::to_string(max_depth));
    return parsed;
  } catch (const Json::exception& e) {
    if (too_deep) return Error("JSON nesting deeper than " + std::to_string(max_depth));
    return Error(e.what());
  }
}

}  // namespace lumora
