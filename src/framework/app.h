// The application as the shell assembles it: the generated configuration record (identity, windows,
// security policy, embedded front-end files) and the builder that collects the menu, the menu-event
// handlers, the setup hook and the invoke handler. framework/gtk turns both into a running app.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "runtime/menu.h"
#include "runtime/runtime.h"

namespace lumora::framework {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string text() const;
  // "9.4.10" → {9, 4, 10}; anything else fails.
  static Result<SemanticVersion> parse(std::string_view text);
};

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // below the app origin; may carry a query
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  std::optional<int> x;
  std::optional<int> y;
  bool maximized = false;
  bool fullscreen = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
};

// One embedded front-end file: its path below the origin ("/index.html") and its brotli bytes.
struct EmbeddedFile {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  std::string description;
  std::optional<std::string> copyright;
  std::optional<std::string> publisher;
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  // Glob patterns of the folders the asset protocol serves ("/home/u/**"); no deny list.
  std::vector<std::string> asset_scope;
  // Labels of windows that may use the framework's window, event and menu calls.
  std::vector<std::string> capability_windows;
  std::vector<EmbeddedFile> files;
  std::vector<unsigned char> window_icon_png;  // the default window icon, 32 × 32
};

using MenuBuilder = std::function<runtime::MenuBar(const AppConfig&)>;
// Receives the id of a chosen menu item, on the main thread.
using MenuEventHandler = std::function<void(runtime::Runtime&, std::string_view id)>;
using SetupHook = std::function<Status(runtime::Runtime&)>;

// Collects what the shell registers; the GTK layer reads it when it builds the app.
class AppBuilder {
 public:
  AppBuilder& menu(MenuBuilder builder) {
    menu_builder_ = std::move(builder);
    return *this;
  }
  AppBuilder& on_menu_event(MenuEventHandler handler) {
    menu_handlers_.push_back(std::move(handler));
    return *this;
  }
  AppBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  AppBuilder& invoke_handler(runtime::InvokeHandler handler) {
    invoke_ = std::move(handler);
    return *this;
  }

  const MenuBuilder& menu_builder() const { return menu_builder_; }
  const std::vector<MenuEventHandler>& menu_handlers() const { return menu_handlers_; }
  const SetupHook& setup_hook() const { return setup_; }
  const runtime::InvokeHandler& invoke() const { return invoke_; }

 private:
  MenuBuilder menu_builder_;
  std::vector<MenuEventHandler> menu_handlers_;
  SetupHook setup_;
  runtime::InvokeHandler invoke_;
};

// True when `path` (absolute, already resolved) matches one of the "<folder>/**" patterns; "**" matches
// no component that starts with a dot.
bool path_in_scope(std::string_view path, const std::vector<std::string>& scope);

// Whether a URL belongs to the app's own origin (the scheme the embedded files are served from).
inline constexpr std::string_view kAppScheme = "lumora";
inline constexpr std::string_view kAppOrigin = "lumora://localhost";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetOrigin = "asset://localhost";
bool is_app_origin_url(std::string_view url);
// Whether a URL is on the asset protocol's one host, localhost.
bool is_asset_origin_url(std::string_view url);

}  // namespace lumora::framework
