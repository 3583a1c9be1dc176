// The application runtime as features and the command layer see it: managed state looked up by type,
// events to the page, the app's folders, and work posted to the main thread. The GTK implementation
// lives in framework/gtk; HeadlessRuntime serves tests and runs without a window.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "runtime/menu.h"

namespace lumora::runtime {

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
  // Set when the page passed raw bytes (an ArrayBuffer or typed array) instead of an argument object;
  // `args` is then an empty object.
  bool bytes_payload = false;
};

// Answers an invocation exactly once, from any thread: the value, or the plain error message.
using Responder = std::function<void(bool ok, Json value_or_message)>;

// A native modal message dialog with one OK button. File dialogs are platform::DialogProvider, which
// the desktop build registers as managed state.
enum class MessageLevel { info, warning, error };

// Where a monitor lies, in logical pixels.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
struct MonitorInfo {
  std::string name;
  Rect geometry;
  Rect work_area;
  double scale_factor = 1.0;
};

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

  // Windows and menus. Callable from any thread: requests are carried out on the main thread and the
  // call returns at once; queries answer from the state the main thread last published. A runtime
  // without windows (tests) has none, and every request fails with `no_window_message`.
  virtual std::vector<std::string> window_labels() const { return {}; }
  virtual bool has_window(std::string_view label) const {
    for (const auto& l : window_labels()) {
      if (l == label) return true;
    }
    return false;
  }
  virtual Status set_fullscreen(std::string_view label, bool /*on*/) { return no_window(label); }
  virtual std::optional<bool> is_fullscreen(std::string_view) const { return std::nullopt; }
  // Makes the window take the keyboard focus: focusable off and on, present, focus its webview.
  virtual Status focus_window(std::string_view label) { return no_window(label); }
  virtual Status close_window(std::string_view label) { return no_window(label); }
  // Runs a script in the window's page without waiting for its result.
  virtual Status eval_script(std::string_view label, std::string script) {
    (void)script;
    return no_window(label);
  }
  virtual std::optional<MonitorInfo> current_monitor(std::string_view) const { return std::nullopt; }

  // A copy of the application's menu bar as installed, with the current check marks; none when the
  // application has no menu. Callable from any thread.
  virtual std::optional<MenuBar> menu_bar() { return std::nullopt; }

  // The check mark of a check item of the native menu (looked up by id at any depth).
  virtual Status set_menu_item_checked(std::string_view id, bool checked) {
    (void)id;
    (void)checked;
    return Status(Error("the application has no menu"));
  }

  // Shows a modal message and returns when it is dismissed; a runtime without windows shows nothing.
  // Callable from any thread (the main thread shows it directly).
  virtual void show_message(MessageLevel level, const std::string& message, const std::string& informative) {
    (void)level;
    (void)message;
    (void)informative;
  }

  // Ends the event loop after the current main-loop iteration.
  virtual void quit() {}

  static std::string no_window_message(std::string_view label) {
    return "window `" + std::string(label) + "` not found";
  }

 private:
  static Status no_window(std::string_view label) { return Status(Error(no_window_message(label))); }

  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace lumora::runtime
