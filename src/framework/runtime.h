// The application runtime as features and the command layer see it: managed state looked up by type,
// events to the page, the app's folders, and work posted to the main thread. The GTK implementation
// lives in framework/gtk; HeadlessRuntime serves tests and runs without a window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "core/json.h"

namespace lumora::framework {

inline constexpr std::string_view kAppIdentifier = "de.lumora.app";

// Where the app keeps its files. Data, config and local-data folders are one folder on Linux:
// $XDG_DATA_HOME/de.lumora.app (default ~/.local/share/de.lumora.app).
struct AppPaths {
  std::string app_data_dir;
  std::string app_config_dir;
  std::string app_local_data_dir;
  std::string resource_dir;  // help pages and other files shipped beside the executable

  static AppPaths from_environment(std::string resource_dir = {});
};

// One call from the page: the command name, its arguments (camelCase keys) and the label of the
// window that sent it.
struct Invocation {
  std::string command;
  Json args;
  std::string window_label;
};

// Answers an invocation exactly once, from any thread: the value, or the plain error message.
using Responder = std::function<void(bool ok, Json value_or_message)>;

class Runtime;
// Installed by the shell; the framework hands it every invocation from the page.
using InvokeHandler = std::function<void(Runtime&, Invocation, Responder)>;

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Registers a state object of type T once. Returns false (and keeps the first) when one exists.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  // The state object of type T, or null when none is registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Events reach every window (emit) or the window with that label (emit_to), in emit order, on the
  // main thread. Callable from any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view window_label, std::string_view event, const Json& payload) = 0;

  // Runs `work` on the main thread (the thread that owns windows and menus).
  virtual void post_to_main(std::function<void()> work) = 0;

  virtual const AppPaths& paths() const = 0;

 private:
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace lumora::framework
