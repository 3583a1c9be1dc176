// How a feature's command becomes callable from the page.
//
// A command is a free function in its feature's module, named after the command, returning Result<T>
// (or a plain value). Its parameters are bound one by one, in parameter order, by descriptors:
//
//   arg<T>("camelKey")     a JSON argument under its camelCase key; std::optional<T> makes it optional
//                          (missing or null is absent). T may be a number, bool, std::string, Json,
//                          std::vector<...>, std::optional<...> or a record with an ADL
//                          `from_json(const Json&, Record&)`.
//   state()                the managed CatalogState, passed as CatalogState& (missing-state error
//                          until initialize_app has registered it); state<T>() for another managed type
//   app()                  the runtime::Runtime& (events, paths, managed state)
//   window()               the label of the window that sent the call, as const std::string&
//   call()                 the whole Call, for a handler that decodes something unusual itself
//
// Each feature has one file src/shell/commands_<feature>.cc with
//
//   #include "shell/command.h"
//   #include "browse/list_assets.h"
//
//   namespace lumora::shell {
//   void register_browse_commands(CommandTable& table) {
//     table.add_sync("list_assets", handler(&browse::list_assets, arg<std::int64_t>("offset"),
//                                           arg<std::int64_t>("limit"),
//                                           arg<std::optional<std::string>>("sortOrder"), state()));
//     table.add_async("list_folders", handler(&browse::list_folders, state()));
//     // long blocking work (files, child processes, network) goes to the blocking pool:
//     table.add_async("resolve_location", handler(&browse::resolve_location, arg<double>("lat"),
//                                                 arg<double>("lon"), state()), Pool::Blocking);
//     table.add_inline("count_assets", handler(&browse::count_assets, ..., state()));
//   }
//   }  // namespace lumora::shell
//
// and one declaration plus one call in shell/register_commands.cc (and the feature's layer in the DEPS
// of src/shell/CMakeLists.txt). A name or kind that differs from the
// fixed list in shell/command_list.cc makes registration throw, so a typo fails the first test run.
//
// Arguments are decoded into locals in parameter order and decoding stops at the first failure with the
// framework's English message (or, for a path or name over its byte limit or with a NUL byte, a German
// one); the body then does not run. Results serialise to JSON: Unit and
// std::nullopt become null, Json passes unchanged, records go through their ADL
// `to_json(Json&, const Record&)` (snake_case keys, in declaration order; Json is ordered_json); a list
// of records with an ADL `write_json(JsonText&, const Record&)` is answered as prewritten JSON text
// (core/json_text.h), which the bridge sends as it is and callers in C++ expand. An error
// Result, or any exception escaping the body, answers the call with its message text unchanged.
//
// Threads: synchronous and inline commands run one at a time, in arrival order, on the command thread
// (not the GTK main thread; window work goes through app.post_to_main), except those registered with
// Pool::Blocking, which run on the blocking pool. Asynchronous ones run concurrently on the async
// runtime, decoding their arguments there too.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"
#include "runtime/runtime.h"
#include "shell/command_list.h"

namespace lumora::shell {

// Where an asynchronous command runs: the small worker pool, or the elastic pool for blocking work.
// A synchronous or inline command given Pool::Blocking leaves the command thread for the blocking
// pool: one that waits on a device for many seconds would otherwise hold up every other command.
enum class Pool { Worker, Blocking };

// One invocation as a handler sees it.
class Call {
 public:
  Call(runtime::Runtime& app, const runtime::Invocation& invocation) : app_(app), invocation_(invocation) {}

  runtime::Runtime& app() const { return app_; }
  const std::string& command() const { return invocation_.command; }
  const Json& args() const { return invocation_.args; }
  const std::string& window_label() const { return invocation_.window_label; }

  // The raw JSON under `key`, or an error in the framework's words. Null when the key is absent and
  // `optional` is set.
  Result<Json> raw_arg(std::string_view key, bool optional) const;

  // The managed state of type T; `field` names the parameter in the missing-state message.
  template <class T>
  Result<std::shared_ptr<T>> managed(std::string_view field) const {
    if (auto s = app_.try_state<T>()) return s;
    return Error(missing_state_message(field, command()));
  }

  static std::string missing_state_message(std::string_view field, std::string_view command);
  static std::string invalid_args_message(std::string_view key, std::string_view command,
                                          std::string_view reason);

 private:
  runtime::Runtime& app_;
  const runtime::Invocation& invocation_;
};

// The answer of a handler: the result JSON, or the error text.
using Handler = std::function<Result<Json>(Call&)>;

// ---- argument conversion ---------------------------------------------------------------------------

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

std::string type_error(const Json& value, std::string_view expected);

// Paths and names come from the page and go to the file system, to child processes and into every
// progress event: an argument whose key names a path (…Path, …Folder, …Parent, …Directory,
// destination, paths, extraCatalogs) may hold at most 4096 bytes, one that names a name (name, …Name)
// at most 255, and neither a NUL byte, which the system would cut the text at. The German refusal,
// or nothing.
// With `own_nul_text`, a NUL byte is left to the command, which refuses it in words of its own.
std::optional<std::string> refused_text_arg(std::string_view key, std::string_view text, bool own_nul_text);

template <class T>
std::optional<std::string> refused_arg(std::string_view key, const T& value, bool own_nul_text) {
  if constexpr (std::is_same_v<T, std::string>) {
    return refused_text_arg(key, value, own_nul_text);
  } else if constexpr (is_optional<T>::value) {
    if (value) return refused_arg(key, *value, own_nul_text);
  } else if constexpr (is_vector<T>::value) {
    if constexpr (std::is_same_v<typename T::value_type, std::string> ||
                  is_optional<typename T::value_type>::value) {
      for (const auto& element : value) {
        if (auto refused = refused_arg(key, element, own_nul_text)) return refused;
      }
    }
  }
  return std::nullopt;
}

}  // namespace detail

// Converts one JSON value to T, strictly: integers must be whole and in range, no number-to-string or
// string-to-number coercion. The error text is the reason shown after "invalid args ...: ".
template <class T>
Result<T> from_json_value(const Json& value) {
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (detail::is_optional<T>::value) {
    if (value.is_null()) return T(std::nullopt);
    auto inner = from_json_value<typename T::value_type>(value);
    if (!inner) return inner.error();
    return T(std::move(inner).value());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return Error(detail::type_error(value, "a boolean"));
    return value.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    if (value.is_number_unsigned()) {
      auto v = value.get<std::uint64_t>();
      if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return Error(detail::type_error(value, "an integer in range"));
      return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
      auto v = value.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
          return Error(detail::type_error(value, "an unsigned integer in range"));
      } else {
        if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
          return Error(detail::type_error(value, "an integer in range"));
      }
      return static_cast<T>(v);
    }
    // The page has only doubles: a whole one within the exact range of a double is the integer it
    // shows, however the engine happened to store it.
    if (value.is_number_float()) {
      const double d = value.get<double>();
      if (d == std::floor(d) && std::fabs(d) <= 9007199254740992.0) {
        return from_json_value<T>(Json(static_cast<std::int64_t>(d)));
      }
    }
    return Error(detail::type_error(value, "an integer"));
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!value.is_number()) return Error(detail::type_error(value, "a number"));
    return value.get<T>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return Error(detail::type_error(value, "a string"));
    return value.get<std::string>();
  } else if constexpr (detail::is_vector<T>::value) {
    if (!value.is_array()) return Error(detail::type_error(value, "a list"));
    T out;
    out.reserve(value.size());
    for (const auto& element : value) {
      auto item = from_json_value<typename T::value_type>(element);
      if (!item) return item.error();
      out.push_back(std::move(item).value());
    }
    return out;
  } else {
    // A record: its own from_json reads the fields by their names.
    return catch_error([&] {
      T out{};
      from_json(value, out);
      return out;
    });
  }
}

// Converts a command's value to its JSON answer. A value handed over as an rvalue gives up its
// strings to the answer instead of having them copied (a page of records holds thousands).
template <class T>
Json to_json_value(T&& value) {
  using V = std::remove_cvref_t<T>;
  constexpr bool owned = std::is_rvalue_reference_v<T&&>;
  if constexpr (std::is_same_v<V, Json>) {
    return std::forward<T>(value);
  } else if constexpr (std::is_same_v<V, Unit> || std::is_same_v<V, std::nullptr_t>) {
    return nullptr;
  } else if constexpr (detail::is_optional<V>::value) {
    if (!value) return Json(nullptr);
    if constexpr (owned) {
      return to_json_value(std::move(*value));
    } else {
      return to_json_value(*value);
    }
  } else if constexpr (detail::is_vector<V>::value && !std::is_same_v<V, std::vector<std::uint8_t>>) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    items.reserve(value.size());
    for (auto& element : value) {
      if constexpr (owned) {
        items.push_back(to_json_value(std::move(element)));
      } else {
        items.push_back(to_json_value(std::as_const(element)));
      }
    }
    return out;
  } else {
    return Json(std::forward<T>(value));
  }
}

// A list whose elements know their JSON text (an ADL `write_json(JsonText&, const Element&)`, as list
// pages of records have) is answered as prewritten text: the bridge sends it without a Json tree in
// between. Everything else goes through to_json_value.
template <class T>
Json to_answer_value(T&& value) {
  using V = std::remove_cvref_t<T>;
  if constexpr (detail::is_vector<V>::value) {
    using Element = typename V::value_type;
    if constexpr (requires(JsonText & out, const Element& e) { write_json(out, e); }) {
      JsonText out;
      out.reserve(value.size() * 1024 + 2);
      out.begin_array();
      for (const auto& element : value) write_json(out, element);
      out.end_array();
      return out.take();
    } else {
      return to_json_value(std::forward<T>(value));
    }
  } else {
    return to_json_value(std::forward<T>(value));
  }
}

// ---- parameter descriptors -------------------------------------------------------------------------

template <class T>
struct ArgSpec {
  using stored = T;
  std::string_view key;
  bool own_nul_text = false;
  // For a command whose own check refuses a NUL byte in this path or name with its own text.
  ArgSpec nul_refused_by_command() const {
    ArgSpec spec = *this;
    spec.own_nul_text = true;
    return spec;
  }
  Result<T> decode(Call& c) const {
    auto raw = c.raw_arg(key, detail::is_optional<T>::value);
    if (!raw) return raw.error();
    auto value = from_json_value<T>(*raw);
    if (!value) return Error(Call::invalid_args_message(key, c.command(), value.error_message()));
    if (auto refused = detail::refused_arg(key, *value, own_nul_text)) return Error(*refused);
    return value;
  }
  static T&& pass(T& v) { return std::move(v); }
};

template <class T>
struct StateSpec {
  using stored = std::shared_ptr<T>;
  Result<stored> decode(Call& c) const { return c.managed<T>("state"); }
  static T& pass(const stored& v) { return *v; }
};

struct AppSpec {
  using stored = runtime::Runtime*;
  Result<stored> decode(Call& c) const { return &c.app(); }
  static runtime::Runtime& pass(stored v) { return *v; }
};

struct WindowSpec {
  using stored = std::string;
  Result<stored> decode(Call& c) const { return c.window_label(); }
  static std::string&& pass(stored& v) { return std::move(v); }
};

struct CallSpec {
  using stored = Call*;
  Result<stored> decode(Call& c) const { return &c; }
  static Call& pass(stored v) { return *v; }
};

template <class T>
ArgSpec<T> arg(std::string_view camel_key) {
  return ArgSpec<T>{camel_key, false};
}
template <class T = CatalogState>
StateSpec<T> state() {
  return {};
}
inline AppSpec app() { return {}; }
inline WindowSpec window() { return {}; }
inline CallSpec call() { return {}; }

namespace detail {

template <class R>
Result<Json> answer(R&& result) {
  using V = std::decay_t<R>;
  if constexpr (requires {
                  result.ok();
                  result.error();
                }) {
    if (!result.ok()) return result.error();
    return to_answer_value(std::forward<R>(result).value());
  } else if constexpr (std::is_void_v<V>) {
    return Json(nullptr);
  } else {
    return to_answer_value(result);
  }
}

template <class Fn, class SpecTuple, std::size_t... I>
Result<Json> invoke_bound(const Fn& fn, const SpecTuple& specs, Call& c, std::index_sequence<I...>) {
  std::tuple<std::optional<typename std::tuple_element_t<I, SpecTuple>::stored>...> slots;
  std::optional<Error> failure;
  // A left fold over && decodes in parameter order and stops at the first failure.
  auto decode_one = [&](auto index) {
    constexpr std::size_t i = decltype(index)::value;
    auto decoded = std::get<i>(specs).decode(c);
    if (!decoded) {
      failure = decoded.error();
      return false;
    }
    std::get<i>(slots).emplace(std::move(decoded).value());
    return true;
  };
  bool ok = (true && ... && decode_one(std::integral_constant<std::size_t, I>{}));
  (void)decode_one;  // unused for commands without parameters
  if (!ok) return *failure;
  // Every value is decoded already; the call below only hands them over.
  if constexpr (std::is_void_v<std::invoke_result_t<
                    const Fn&, decltype(std::tuple_element_t<I, SpecTuple>::pass(*std::get<I>(slots)))...>>) {
    std::invoke(fn, std::tuple_element_t<I, SpecTuple>::pass(*std::get<I>(slots))...);
    return Json(nullptr);
  } else {
    return answer(std::invoke(fn, std::tuple_element_t<I, SpecTuple>::pass(*std::get<I>(slots))...));
  }
}

}  // namespace detail

// A bound command and the argument keys its descriptors read, in parameter order; the table lists the
// keys so that a test can hold them against the page's typed command map.
struct BoundHandler {
  Handler run;
  std::vector<std::string_view> arg_keys;
};

namespace detail {

// An argument descriptor names its key; one that decodes several arguments lists them in arg_keys().
template <class Spec>
void collect_arg_keys(const Spec& spec, std::vector<std::string_view>& out) {
  if constexpr (requires { spec.key; }) {
    out.push_back(spec.key);
  } else if constexpr (requires { spec.arg_keys(); }) {
    for (std::string_view key : spec.arg_keys()) out.push_back(key);
  }
}

}  // namespace detail

// Binds a command function to its parameter descriptors, in parameter order.
template <class Fn, class... Specs>
BoundHandler handler(Fn fn, Specs... specs) {
  std::vector<std::string_view> keys;
  (detail::collect_arg_keys(specs, keys), ...);
  return {[fn = std::move(fn), specs = std::make_tuple(std::move(specs)...)](Call& c) -> Result<Json> {
            return detail::invoke_bound(fn, specs, c, std::index_sequence_for<Specs...>{});
          },
          std::move(keys)};
}

// ---- the table ---------------------------------------------------------------------------------------

struct Command {
  std::string name;
  CommandKind kind;
  Pool pool;
  Handler handler;
  std::vector<std::string_view> arg_keys;
};

class CommandTable {
 public:
  // Throws std::logic_error when the name is not one of the fixed command names, its kind differs from
  // the fixed list, or it is registered twice.
  void add_sync(std::string_view name, BoundHandler handler, Pool pool = Pool::Worker);
  void add_inline(std::string_view name, BoundHandler handler, Pool pool = Pool::Worker);
  void add_async(std::string_view name, BoundHandler handler, Pool pool = Pool::Worker);

  // Exact, case-sensitive lookup; null for any other name.
  const Command* find(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }
  std::vector<std::string> names() const;

  // Tests register commands of their own; such a table skips the check against the fixed list.
  static CommandTable unchecked();

 private:
  void add(std::string_view name, CommandKind kind, Pool pool, BoundHandler handler);
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Command, Hash, std::equal_to<>> commands_;
  bool checked_ = true;
};

// Every command built so far, from every feature.
CommandTable build_command_table();

}  // namespace lumora::shell
