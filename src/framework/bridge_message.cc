#include "framework/bridge_message.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <vector>

namespace lumora::framework {
namespace {

// The keys seen in one open object: a short list searched in order (most objects have a handful of
// keys), a hash set once the object grows large.
class KeySet {
 public:
  // False when the key was there already.
  bool insert(const std::string& key) {
    if (!large_.empty()) return large_.insert(key).second;
    if (std::find(small_.begin(), small_.end(), key) != small_.end()) return false;
    small_.push_back(key);
    if (small_.size() > 32) {
      large_.insert(small_.begin(), small_.end());
      small_.clear();
    }
    return true;
  }

 private:
  std::vector<std::string> small_;
  std::unordered_set<std::string> large_;
};

}  // namespace

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  bool too_deep = false;
  std::optional<std::string> duplicate;
  // The keys of every open object, innermost last: the DOM parser would keep only the last of two
  // equal keys, so a message could say one thing to a check and another to the command.
  std::vector<KeySet> open_keys;
  // `depth` counts the containers already open, so the message object itself starts at 0. Values
  // past the limit are dropped as they start, so a deep message costs no more memory than its text;
  // the parser keeps its own nesting on the heap.
  auto limit = [&](int depth, Json::parse_event_t event, Json& value) {
    if (too_deep || duplicate) return false;
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (depth >= kMaxBridgeDepth) {
          too_deep = true;
          return false;
        }
        if (event == Json::parse_event_t::object_start) open_keys.emplace_back();
        return true;
      case Json::parse_event_t::key: {
        const auto& name = value.get_ref<const std::string&>();
        if (!open_keys.back().insert(name)) {
          duplicate = name;
          return false;
        }
        return true;
      }
      case Json::parse_event_t::object_end:
        open_keys.pop_back();
        return true;
      default:
        return true;
    }
  };
  Json parsed = Json::parse(text.begin(), text.end(), limit, false);
  if (duplicate) return Error("duplicate field `" + *duplicate + "`");
  if (too_deep || !parsed.is_object()) return Error(std::string(kMalformedBridgeMessage));
  auto kind = parsed.find("kind");
  if (kind == parsed.end() || !kind->is_string()) return Error(std::string(kMalformedBridgeMessage));
  BridgeMessage message;
  message.kind = kind->get<std::string>();
  message.body = std::move(parsed);
  return message;
}

runtime::Invocation take_invocation(BridgeMessage& message, std::string window_label) {
  runtime::Invocation inv;
  Json& body = message.body;
  inv.command = body.value("cmd", std::string());
  if (auto args = body.find("args"); args != body.end()) {
    inv.args = std::move(*args);
  } else {
    inv.args = Json::object();
  }
  inv.window_label = std::move(window_label);
  inv.bytes_payload = body.value("bytes", false);
  return inv;
}

std::optional<std::uint64_t> script_reply_id(const Json& body) {
  auto it = body.find("reply");
  if (it == body.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string script_answer(std::uint64_t id, const std::string& answer_text) {
  std::string script = "window.__LUMORA__.__answer([" + std::to_string(id) + ",";
  script.reserve(script.size() + answer_text.size() + 4);
  script += answer_text;
  script += "]);";
  return script;
}

double number_field(const Json& object, const char* key, double fallback) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->get<double>();  // throws the reader's type error for anything but a number
}

namespace {

int clamp_to(double value, double low, double high) {
  if (std::isnan(value)) return static_cast<int>(low);
  return static_cast<int>(std::clamp(std::round(value), low, std::max(low, high)));
}

}  // namespace

Size clamp_window_size(double width, double height, const runtime::Rect& work_area) {
  return {clamp_to(width, 1, work_area.width), clamp_to(height, 1, work_area.height)};
}

Point clamp_window_position(double x, double y, Size size, const runtime::Rect& work_area) {
  const double right =
      static_cast<double>(work_area.x) + work_area.width - std::min(size.width, work_area.width);
  const double bottom =
      static_cast<double>(work_area.y) + work_area.height - std::min(size.height, work_area.height);
  return {clamp_to(x, work_area.x, right), clamp_to(y, work_area.y, bottom)};
}

WindowConfig window_config_from(const Json& message, const std::string& product_name,
                                const runtime::Rect& work_area) {
  WindowConfig wc;
  wc.label = message.value("label", std::string());
  auto found = message.find("options");
  const Json options = found != message.end() && found->is_object() ? *found : Json::object();
  wc.url = options.value("url", std::string("index.html"));
  wc.title = options.value("title", product_name);
  Size size =
      clamp_window_size(number_field(options, "width", 800), number_field(options, "height", 600), work_area);
  wc.width = size.width;
  wc.height = size.height;
  if (options.contains("x") && options["x"].is_number() && options.contains("y") &&
      options["y"].is_number()) {
    Point p = clamp_window_position(options["x"].get<double>(), options["y"].get<double>(), size, work_area);
    wc.x = p.x;
    wc.y = p.y;
  }
  wc.decorations = options.value("decorations", true);
  wc.resizable = options.value("resizable", true);
  wc.visible = options.value("visible", true);
  wc.focus = options.value("focus", true);
  wc.fullscreen = options.value("fullscreen", false);
  wc.maximized = options.value("maximized", false);
  wc.always_on_top = options.value("alwaysOnTop", false);
  wc.skip_taskbar = options.value("skipTaskbar", false);
  return wc;
}

}  // namespace lumora::framework
