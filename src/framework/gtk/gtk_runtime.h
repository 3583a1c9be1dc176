// The GTK runtime's own parts, shared by its files: a window with its webview, the runtime class,
// and the small GLib helpers. Not for use outside src/framework/gtk.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "framework/app.h"
#include "framework/gtk/gtk_app.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/opener.h"
#include "runtime/runtime.h"

namespace lumora::framework::gtk {

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

// File names need not be UTF-8; invalid bytes become U+FFFD instead of stopping the serialisation.
std::string to_text(const Json& value);
// The text answers of the bridge: {"ok":true,"value":…} and {"ok":false,"error":…}.
std::string answer_ok(Json value);
std::string answer_error(const std::string& message);

class GtkRuntimeImpl;

// One native window with its webview.
struct Window {
  GtkRuntimeImpl* app = nullptr;
  std::string label;
  GtkWidget* window = nullptr;  // GtkWindow
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool fullscreen = false;
  bool intercept_close = false;  // the page listens for close requests
  bool destroying = false;
  // File drag from outside the app: the last known paths and whether "enter" was sent.
  std::vector<std::string> drag_paths;
  bool drag_entered = false;
  guint pending_leave = 0;
};

// What to do with an answer once the command has one: reply to the page on the main thread. A reply
// that is never answered is rejected when the last copy of the responder goes away.
struct PendingReply {
  GtkRuntimeImpl* app;
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the received message's context, referenced until the reply is sent
  std::string command;
  std::string window_label;
  std::optional<std::uint64_t> script_id;  // the message's number: the answer comes as a script call
  std::atomic<bool> answered{false};
  ~PendingReply();
};

class GtkRuntimeImpl final : public runtime::Runtime, public GtkApp {
 public:
  GtkRuntimeImpl(AppBuilder builder, AppConfig config, runtime::AppPaths paths)
      : builder_(std::move(builder)), config_(std::move(config)), paths_(std::move(paths)) {
    main_thread_ = g_thread_self();
  }
  ~GtkRuntimeImpl() override;

  Status init();

  // ---- GtkApp
  void run() override { gtk_main(); }
  runtime::Runtime& runtime() override { return *this; }

  // ---- Runtime
  void emit(std::string_view event, const Json& payload) override {
    emit_impl(std::nullopt, event, Json(payload));
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    emit_impl(std::string(label), event, Json(payload));
  }
  void post_to_main(std::function<void()> work) override;
  const runtime::AppPaths& paths() const override { return paths_; }
  std::vector<std::string> window_labels() const override {
    std::lock_guard lock(mirror_mutex_);
    return labels_;
  }
  Status set_fullscreen(std::string_view label, bool on) override {
    return on_window(label, [on](Window& w) {
      if (on)
        gtk_window_fullscreen(GTK_WINDOW(w.window));
      else
        gtk_window_unfullscreen(GTK_WINDOW(w.window));
    });
  }
  std::optional<bool> is_fullscreen(std::string_view label) const override {
    std::lock_guard lock(mirror_mutex_);
    auto it = fullscreen_mirror_.find(std::string(label));
    if (it == fullscreen_mirror_.end()) return std::nullopt;
    return it->second;
  }
  Status focus_window(std::string_view label) override {
    return on_window(label, [](Window& w) {
      gtk_window_set_accept_focus(GTK_WINDOW(w.window), FALSE);
      gtk_window_set_accept_focus(GTK_WINDOW(w.window), TRUE);
      gtk_window_present(GTK_WINDOW(w.window));
      gtk_widget_grab_focus(GTK_WIDGET(w.view));
    });
  }
  Status close_window(std::string_view label) override {
    return on_window(label, [this](Window& w) { request_close(w); });
  }
  Status eval_script(std::string_view label, std::string script) override {
    return on_window(label, [this, script = std::move(script)](Window& w) {
      queue_script(w.label, script, ScriptKind::Own);
    });
  }
  std::optional<runtime::MonitorInfo> current_monitor(std::string_view label) const override;
  Status set_menu_item_checked(std::string_view id, bool checked) override;
  std::optional<runtime::MenuBar> menu_bar() override {
    return on_main_blocking([this]() -> std::optional<runtime::MenuBar> {
      if (!has_menu_) return std::nullopt;
      return menu_;
    });
  }
  void show_message(runtime::MessageLevel level, const std::string& message,
                    const std::string& informative) override;
  void quit() override {
    post_to_main([] { gtk_main_quit(); });
  }

  GtkWindow* main_window() {
    Window* w = find("main");
    return w ? GTK_WINDOW(w->window) : nullptr;
  }
  template <class Fn>
  auto on_main_blocking(Fn fn) -> decltype(fn());

  // ---- used by the signal handlers
  void drain_main_queue();
  void handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply);
  void handle_scheme_request(WebKitURISchemeRequest* request);
  void handle_asset_request(WebKitURISchemeRequest* request);
  gboolean decide_policy(Window& w, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void window_destroyed(Window* w);
  void request_close(Window& w);
  void menu_activated(runtime::MenuItemKind kind, const std::string& id);
  bool menu_guard() const { return menu_guard_; }
  const AppConfig& config() const { return config_; }
  WebKitWebView* automation_view();
  void update_fullscreen(Window& w, bool on);
  void deliver_to(Window& w, std::string_view event, std::uint64_t id, const Json& payload);
  void reply(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text);
  void answer_invocation(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& label,
                         std::optional<std::uint64_t> script_id, const std::string& text);
  // Answers join answers and events join events of the same window: an answer script is a bare
  // call with a JSON literal, which the engine reads with its JSON parser, and a guarded event call
  // in the same script would make it compile the whole text instead.
  enum class ScriptKind { Own, Answers, Events };
  void queue_script(const std::string& label, std::string script, ScriptKind kind);
  void flush_scripts();

 private:
  Result<Window*> create_window(const WindowConfig& wc);
  void build_menu(GtkWidget* box);
  GtkWidget* menu_widget(const runtime::MenuItem& item, GtkAccelGroup* accel);
  void emit_impl(std::optional<std::string> target, std::string_view event, Json payload);
  runtime::Rect work_area(Window& w);
  Status on_window(std::string_view label, std::function<void(Window&)> work);
  Window* find(std::string_view label) {
    for (auto& w : windows_) {
      if (w->label == label && !w->destroying) return w.get();
    }
    return nullptr;
  }
  void publish_windows();
  Json window_op(Window& caller, const Json& msg, std::string& error);
  bool capable(const Window& w) const {
    for (const auto& l : config_.capability_windows) {
      if (l == w.label) return true;
    }
    return false;
  }
  AppBuilder builder_;
  AppConfig config_;
  runtime::AppPaths paths_;
  GThread* main_thread_;
  WebKitWebContext* context_ = nullptr;
  std::vector<std::unique_ptr<Window>> windows_;
  std::map<std::string, GtkWidget*> menu_items_;  // id -> GtkMenuItem
  runtime::MenuBar menu_;
  bool menu_guard_ = false;
  bool has_menu_ = false;
  bool automation_ = false;
  bool automation_handed_main_ = false;
  long page_loop_pages_ = 0;  // the bridge self-test of runs without WebDriver, off when 0
  GtkAccelGroup* pending_accel_ = nullptr;

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;

  mutable std::mutex mirror_mutex_;
  std::vector<std::string> labels_;
  std::map<std::string, bool> fullscreen_mirror_;

  std::atomic<std::uint64_t> next_event_id_{1};

  // Scripts for the pages (answers, events), in order, sent at the next turn of the main loop.
  struct PageScript {
    std::string label;
    std::string script;
    ScriptKind kind;
  };
  std::vector<PageScript> page_scripts_;
  bool flush_posted_ = false;
};

template <class Fn>
auto GtkRuntimeImpl::on_main_blocking(Fn fn) -> decltype(fn()) {
  if (g_thread_self() == main_thread_) return fn();
  std::promise<decltype(fn())> done;
  auto future = done.get_future();
  post_to_main([&] {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      done.set_value();
    } else {
      done.set_value(fn());
    }
  });
  return future.get();
}

// The native file choosers and the file clipboard, registered as managed state at the start.
std::shared_ptr<platform::DialogProvider> make_gtk_dialogs(GtkRuntimeImpl& app);
std::shared_ptr<platform::FileClipboard> make_gtk_file_clipboard(GtkRuntimeImpl& app);
// The window for local pages (help pages without a browser), registered as platform::PageWindows.
std::shared_ptr<platform::PageWindows> make_gtk_page_windows(GtkRuntimeImpl& app);

}  // namespace lumora::framework::gtk
