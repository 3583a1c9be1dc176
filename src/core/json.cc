#include "core/json.h"
#include "core/json_errors.h"

#include <set>
#include <string>
#include <vector>

namespace lumora {
namespace {

// Builds the document like nlohmann's own DOM parser and remembers the keys of every open object.
class UniqueKeyBuilder : public nlohmann::json_sax<Json> {
 public:
  Json root;
  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override {
    if (!put(Json::object())) return false;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    if (!keys_.back().insert(name).second) {
      error = "duplicate field `" + name + "`";
      return false;
    }
    pending_key_ = std::move(name);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return put(Json::array()); }
  bool end_array() override {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // Places a value in the innermost open container (or as the root); containers become open.
  bool put(Json value) {
    bool container = value.is_object() || value.is_array();
    Json* slot;
    if (open_.empty()) {
      root = std::move(value);
      slot = &root;
    } else if (open_.back()->is_array()) {
      open_.back()->push_back(std::move(value));
      slot = &open_.back()->back();
    } else {
      slot = &(*open_.back())[pending_key_];
      *slot = std::move(value);
    }
    if (container) open_.push_back(slot);
    return true;
  }

  std::vector<Json*> open_;
  std::vector<std::set<std::string>> keys_;
  std::string pending_key_;
};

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

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    return Error(e.what());
  }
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

Result<Json> parse_json_unique_keys(std::string_view text) {
  UniqueKeyBuilder builder;
  bool ok = Json::sax_parse(text, &builder);
  if (!ok) return Error(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.root);
}

}  // namespace lumora
