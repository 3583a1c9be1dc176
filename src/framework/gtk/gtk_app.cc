#include "framework/gtk/gtk_app.h"

#include <brotli/decode.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/file_types.h"
#include "core/json_text.h"
#include "framework/bridge_message.h"
#include "framework/gtk/page_script.h"
#include "platform/answer_file_dialogs.h"
#include "platform/clipboard.h"
#include "platform/dialogs.h"
#include "platform/media_scope.h"

namespace lumora::framework::gtk {

Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  std::string out;
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return Result<std::string>::failure("brotli decoder could not be created");
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[65536];
    std::size_t available_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return Result<std::string>::failure("corrupt embedded file");
  return out;
}

namespace {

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
std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string answer_ok(Json value) {
  if (auto text = prewritten_text(value)) {
    // A page of records comes written already: spliced in, never parsed or dumped again.
    std::string out;
    out.reserve(text->size() + 24);
    out += R"({"ok":true,"value":)";
    out += *text;
    out += '}';
    return out;
  }
  Json a = Json::object();
  a["ok"] = true;
  a["value"] = std::move(value);
  return to_text(a);
}
std::string answer_error(const std::string& message) {
  Json a = Json::object();
  a["ok"] = false;
  a["error"] = message;
  return to_text(a);
}

bool url_has_scheme(std::string_view url, std::string_view scheme) {
  return url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme && url[scheme.size()] == ':';
}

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

PendingReply::~PendingReply() {
  if (!answered.load()) {
    auto* a = app;
    auto* r = reply;
    auto* c = context;
    std::string text = answer_error("command " + command + " did not answer");
    a->post_to_main([a, r, c, text, label = window_label, id = script_id] {
      a->answer_invocation(r, c, label, id, text);
    });
  }
}

// A message reply carries a JavaScript value made on this side and turned into the page's by WebKit.
// Strings made so are entered in the string tables of this side's JavaScript machines, and with the
// several short-lived contexts WebKit hands the messages in, those tables corrupt under steady
// traffic (the process ends in the string table or the allocator). So answers travel as script
// calls wherever the message numbered itself, and its reply is a bare null, which holds no string.
// A text reply stays for the few messages that cannot be answered so: unnumbered or unreadable ones,
// and those of a view that no longer shows the app's page. Takes over one reference of `r` and of
// `context`.
void GtkRuntimeImpl::reply(WebKitScriptMessageReply* r, JSCContext* context, const std::string& text) {
  GPtr<JSCContext> owned(context);
  GPtr<JSCValue> value(jsc_value_new_string(context, text.c_str()));
  webkit_script_message_reply_return_value(r, value.get());
  webkit_script_message_reply_unref(r);
}

// The answer goes to the page that asked as a script call with the message's number, and the
// message reply is null; the page settles the call once it has both. Takes over one reference of
// `r` and of `context`.
void GtkRuntimeImpl::answer_invocation(WebKitScriptMessageReply* r, JSCContext* context,
                                       const std::string& label, std::optional<std::uint64_t> script_id,
                                       const std::string& text) {
  if (script_id) {
    Window* w = find(label);
    const char* uri = w && !w->destroying ? webkit_web_view_get_uri(w->view) : nullptr;
    if (uri && is_app_origin_url(uri)) {
      queue_script(label, script_answer(*script_id, text), ScriptKind::Answers);
      GPtr<JSCContext> owned(context);
      GPtr<JSCValue> null_value(jsc_value_new_null(context));
      webkit_script_message_reply_return_value(r, null_value.get());
      webkit_script_message_reply_unref(r);
      return;
    }
  }
  reply(r, context, text);
}

GtkRuntimeImpl::~GtkRuntimeImpl() {
  for (auto& w : windows_) {
    if (w->pending_leave) g_source_remove(w->pending_leave);
    if (w->window && !w->destroying) {
      w->destroying = true;
      gtk_widget_destroy(w->window);
    }
  }
  if (context_) g_object_unref(context_);
}

void GtkRuntimeImpl::post_to_main(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(work));
    schedule = !drain_scheduled_;
    drain_scheduled_ = true;
  }
  // Always through the loop, even from the main thread, so work never runs inside its caller.
  if (schedule) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<GtkRuntimeImpl*>(self)->drain_main_queue();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

void GtkRuntimeImpl::drain_main_queue() {
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(queue_mutex_);
    work.swap(queue_);
    drain_scheduled_ = false;
  }
  for (auto& fn : work) fn();
}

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

Status GtkRuntimeImpl::on_window(std::string_view label, std::function<void(Window&)> work) {
  if (!has_window(label)) return Status(Error(no_window_message(label)));
  post_to_main([this, label = std::string(label), work = std::move(work)] {
    if (Window* w = find(label)) work(*w);
  });
  return success();
}

void GtkRuntimeImpl::publish_windows() {
  std::lock_guard lock(mirror_mutex_);
  labels_.clear();
  fullscreen_mirror_.clear();
  for (auto& w : windows_) {
    if (w->destroying) continue;
    labels_.push_back(w->label);
    fullscreen_mirror_[w->label] = w->fullscreen;
  }
}

void GtkRuntimeImpl::update_fullscreen(Window& w, bool on) {
  w.fullscreen = on;
  publish_windows();
}

// ---- events ----------------------------------------------------------------------------------------

void GtkRuntimeImpl::deliver_to(Window& w, std::string_view event, std::uint64_t id, const Json& payload) {
  if (w.destroying) return;
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !is_app_origin_url(uri)) return;  // never hand events to a foreign page
  std::string script = "window.__LUMORA__&&window.__LUMORA__.__deliver(" + to_text(Json(std::string(event))) +
                       "," + std::to_string(id) + "," + to_text(payload) + ");";
  queue_script(w.label, std::move(script), ScriptKind::Events);
}

// Every large message to the web process costs a shared buffer mapped and unmapped on both sides,
// which is dear next to the copy itself, so the answers and events that are ready together go to a
// page as one script. Main thread only.
void GtkRuntimeImpl::queue_script(const std::string& label, std::string script, ScriptKind kind) {
  if (kind != ScriptKind::Own && !page_scripts_.empty() && page_scripts_.back().kind == kind &&
      page_scripts_.back().label == label) {
    page_scripts_.back().script += script;
  } else {
    page_scripts_.push_back({label, std::move(script), kind});
  }
  if (!flush_posted_) {
    flush_posted_ = true;
    post_to_main([this] { flush_scripts(); });
  }
}

void GtkRuntimeImpl::flush_scripts() {
  flush_posted_ = false;
  std::vector<PageScript> scripts;
  scripts.swap(page_scripts_);
  for (const auto& p : scripts) {
    Window* w = find(p.label);
    if (!w || w->destroying) continue;
    const char* uri = webkit_web_view_get_uri(w->view);
    if (!uri || !is_app_origin_url(uri)) continue;  // the page moved on: nothing of ours is handed over
    webkit_web_view_evaluate_javascript(w->view, p.script.c_str(), static_cast<gssize>(p.script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void GtkRuntimeImpl::emit_impl(std::optional<std::string> target, std::string_view event, Json payload) {
  // The id is taken now, so events keep the order in which they were emitted.
  std::uint64_t id = next_event_id_++;
  post_to_main(
      [this, target = std::move(target), event = std::string(event), payload = std::move(payload), id] {
        for (auto& w : windows_) {
          if (target && w->label != *target) continue;
          deliver_to(*w, event, id, payload);
        }
      });
}

// ---- the bridge ------------------------------------------------------------------------------------

void GtkRuntimeImpl::handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* r) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !is_app_origin_url(uri)) {
    webkit_script_message_reply_return_error_message(r, "messages are accepted only from the app origin");
    return;
  }
  JSCContext* context = jsc_value_get_context(value);
  // The window may be gone by the time a call on it is answered (its own destroy): its label is kept.
  const std::string label = w.label;
  std::optional<std::uint64_t> number;  // the message's own number, once it has been read
  auto answer = [&](const std::string& t) {
    webkit_script_message_reply_ref(r);
    answer_invocation(r, static_cast<JSCContext*>(g_object_ref(context)), label, number, t);
  };
  GString_ text(jsc_value_to_string(value));
  auto parsed = parse_bridge_message(text ? text.get() : "");
  if (!parsed) {
    answer(answer_error(parsed.error_message()));
    return;
  }
  BridgeMessage msg = std::move(parsed).value();
  const std::string& kind = msg.kind;
  Json& body = msg.body;
  number = script_reply_id(body);

  if (kind == "invoke") {
    runtime::Invocation inv = take_invocation(msg, w.label);
    if (!builder_.invoke()) {
      answer(answer_error("Command " + inv.command + " not found"));
      return;
    }
    webkit_script_message_reply_ref(r);
    auto pending = std::make_shared<PendingReply>();
    pending->app = this;
    pending->reply = r;
    pending->context = static_cast<JSCContext*>(g_object_ref(context));
    pending->command = inv.command;
    pending->window_label = w.label;
    pending->script_id = number;
    runtime::Responder responder = [pending](bool ok, Json value_or_message) {
      if (pending->answered.exchange(true)) return;  // a command answers once
      std::string t = ok ? answer_ok(std::move(value_or_message))
                         : answer_error(value_or_message.is_string() ? value_or_message.get<std::string>()
                                                                     : to_text(value_or_message));
      auto* a = pending->app;
      auto* rr = pending->reply;
      auto* c = pending->context;
      a->post_to_main([a, rr, c, label = pending->window_label, id = pending->script_id, t = std::move(t)] {
        a->answer_invocation(rr, c, label, id, t);
      });
    };
    try {
      builder_.invoke()(*this, std::move(inv), responder);
    } catch (const std::exception& e) {
      responder(false, Json(e.what()));  // answered once: a reply already sent wins
    }
    return;
  }

  // Everything else is the framework's own API, open only to the windows the configuration names.
  if (!capable(w)) {
    answer(answer_error("window `" + w.label + "` is not allowed to use " + kind));
    return;
  }
  if (kind == "listen") {
    answer(answer_ok(nullptr));
  } else if (kind == "emit" || kind == "emitTo") {
    std::optional<std::string> target;
    if (kind == "emitTo") target = body.value("target", std::string());
    Json payload;
    if (auto it = body.find("payload"); it != body.end()) payload = std::move(*it);
    emit_impl(std::move(target), body.value("event", std::string()), std::move(payload));
    answer(answer_ok(nullptr));
  } else if (kind == "windows") {
    answer(answer_ok(window_labels()));
  } else if (kind == "closeRequested") {
    w.intercept_close = body.value("active", false);
    answer(answer_ok(nullptr));
  } else if (kind == "createWindow") {
    WindowConfig wc = window_config_from(body, config_.product_name, work_area(w));
    if (wc.label.empty()) {
      answer(answer_error("a window needs a label"));
    } else if (find(wc.label)) {
      answer(answer_error("a window with label `" + wc.label + "` already exists"));
    } else {
      auto created = create_window(wc);
      answer(created ? answer_ok(nullptr) : answer_error(created.error_message()));
    }
  } else if (kind == "window") {
    std::string error;
    Json value = window_op(w, body, error);
    answer(error.empty() ? answer_ok(value) : answer_error(error));
  } else {
    answer(answer_error("unknown bridge call " + kind));
  }
}

Json monitor_json(const runtime::MonitorInfo& m) {
  auto px = [&](int v) { return static_cast<int>(v * m.scale_factor); };
  Json j = Json::object();
  j["name"] = m.name;
  j["position"] = {{"x", px(m.geometry.x)}, {"y", px(m.geometry.y)}};
  j["size"] = {{"width", px(m.geometry.width)}, {"height", px(m.geometry.height)}};
  j["workArea"] = {{"position", {{"x", px(m.work_area.x)}, {"y", px(m.work_area.y)}}},
                   {"size", {{"width", px(m.work_area.width)}, {"height", px(m.work_area.height)}}}};
  j["scaleFactor"] = m.scale_factor;
  return j;
}

Json GtkRuntimeImpl::window_op(Window& caller, const Json& msg, std::string& error) {
  const std::string op = msg.value("op", std::string());
  const std::string label = msg.value("label", caller.label);
  if (op == "exists") return find(label) != nullptr;
  Window* w = find(label);
  if (!w) {
    error = no_window_message(label);
    return nullptr;
  }
  GtkWindow* gw = GTK_WINDOW(w->window);
  if (op == "close") {
    request_close(*w);
  } else if (op == "destroy") {
    w->intercept_close = false;
    gtk_widget_destroy(w->window);
  } else if (op == "show") {
    gtk_widget_show_all(w->window);
    publish_windows();
  } else if (op == "hide") {
    gtk_widget_hide(w->window);
  } else if (op == "setFocus") {
    gtk_window_present(gw);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  } else if (op == "setFullscreen") {
    if (msg.value("value", false))
      gtk_window_fullscreen(gw);
    else
      gtk_window_unfullscreen(gw);
  } else if (op == "isFullscreen") {
    return w->fullscreen;
  } else if (op == "isVisible") {
    return static_cast<bool>(gtk_widget_get_visible(w->window));
  } else if (op == "setPosition") {
    // Kept within the work area, as a far-off position is as useless as a huge size is slow.
    int width = 0, height = 0;
    gtk_window_get_size(gw, &width, &height);
    Point p = clamp_window_position(number_field(msg, "x", 0), number_field(msg, "y", 0), {width, height},
                                    work_area(*w));
    gtk_window_move(gw, p.x, p.y);
  } else if (op == "setSize") {
    // A size beyond the monitor makes the X server allocate it, and the main loop stalls for seconds.
    Size size =
        clamp_window_size(number_field(msg, "width", 1), number_field(msg, "height", 1), work_area(*w));
    gtk_window_resize(gw, size.width, size.height);
  } else if (op == "innerSize") {
    int scale = gtk_widget_get_scale_factor(w->window);
    int width = gtk_widget_get_allocated_width(GTK_WIDGET(w->view));
    int height = gtk_widget_get_allocated_height(GTK_WIDGET(w->view));
    return Json{{"width", width * scale}, {"height", height * scale}};
  } else if (op == "scaleFactor") {
    return gtk_widget_get_scale_factor(w->window);
  } else if (op == "currentMonitor") {
    auto m = current_monitor(label);
    return m ? monitor_json(*m) : Json();
  } else {
    error = "unknown window call " + op;
  }
  return nullptr;
}

// The work area of the monitor the window is on (or of the first one), in logical pixels.
runtime::Rect GtkRuntimeImpl::work_area(Window& w) {
  auto m = current_monitor(w.label);
  if (!m || m->work_area.width <= 0 || m->work_area.height <= 0) return runtime::Rect{0, 0, 1920, 1080};
  return m->work_area;
}

std::optional<runtime::MonitorInfo> GtkRuntimeImpl::current_monitor(std::string_view label) const {
  return const_cast<GtkRuntimeImpl*>(this)->on_main_blocking([&]() -> std::optional<runtime::MonitorInfo> {
    auto* self = const_cast<GtkRuntimeImpl*>(this);
    Window* w = self->find(label);
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = nullptr;
    if (w && gtk_widget_get_window(w->window)) {
      monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(w->window));
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    runtime::MonitorInfo info;
    const char* model = gdk_monitor_get_model(monitor);
    info.name = model ? model : "";
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(monitor, &g);
    gdk_monitor_get_workarea(monitor, &wa);
    info.geometry = {g.x, g.y, g.width, g.height};
    info.work_area = {wa.x, wa.y, wa.width, wa.height};
    info.scale_factor = gdk_monitor_get_scale_factor(monitor);
    return info;
  });
}

// ---- the app scheme and the asset protocol ---------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, int status, const char* mime, GBytes* body,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& csp) {
  static const char kBody[] = "Not Found";
  GBytes* body = g_bytes_new_static(kBody, sizeof kBody - 1);
  finish_with(request, 404, "text/plain", body, {{"Content-Security-Policy", csp}});
  g_bytes_unref(body);
}

void GtkRuntimeImpl::handle_scheme_request(WebKitURISchemeRequest* request) {
  std::string path =
      webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
  if (path.empty() || path == "/") path = "/index.html";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Only lumora://localhost is the app; any other host under our scheme is not ours.
  if (!uri || !is_app_origin_url(uri)) {
    finish_not_found(request, config_.content_security_policy);
    return;
  }
  for (const auto& file : config_.files) {
    if (file.path != path) continue;
    auto bytes = brotli_decompress(file.data, file.size);
    if (!bytes) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, bytes.error_message().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    std::string content = std::move(bytes.value());
    GBytes* body = g_bytes_new(content.data(), content.size());
    std::string mime(mime_type_for(path));
    finish_with(
        request, 200, mime.c_str(), body,
        {{"Content-Security-Policy", config_.content_security_policy}, {"Cache-Control", "no-cache"}});
    g_bytes_unref(body);
    return;
  }
  finish_not_found(request, config_.content_security_policy);
}

void GtkRuntimeImpl::handle_asset_request(WebKitURISchemeRequest* request) {
  // The page names files as asset://localhost/<path>; another host is not a name the app gives out.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path =
      uri && is_asset_origin_url(uri) ? webkit_uri_scheme_request_get_path(request) : nullptr;
  GString_ decoded(raw_path ? g_uri_unescape_string(raw_path + (raw_path[0] == '/' ? 1 : 0), nullptr)
                            : nullptr);
  std::error_code ec;
  std::string resolved;
  // The media scope shared with the media server decides (it resolves links and ".." first).
  auto scope = try_state<platform::MediaScope>();
  if (decoded && scope) {
    if (auto allowed = scope->check(decoded.get())) resolved = *allowed;
  }
  if (resolved.empty() || !std::filesystem::is_regular_file(resolved, ec)) {
    GError* error =
        g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "path not allowed by the asset scope");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GPtr<GFile> file(g_file_new_for_path(resolved.c_str()));
  GError* error = nullptr;
  GPtr<GFileInputStream> stream(g_file_read(file.get(), nullptr, &error));
  if (!stream) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto size = std::filesystem::file_size(resolved, ec);
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), ec ? -1 : static_cast<gint64>(size)));
  std::string mime(mime_type_for(resolved));
  webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// ---- navigation -----------------------------------------------------------------------------------

gboolean GtkRuntimeImpl::decide_policy(Window& w, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin_url(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (url_has_scheme(uri, "http") || url_has_scheme(uri, "https")) {
    // Links leave the app for the user's browser; the app view stays on its own origin.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      g_warning("could not open %s: %s", uri.c_str(), error ? error->message : "");
      if (error) g_error_free(error);
    }
  }
  (void)w;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- windows ---------------------------------------------------------------------------------------

void GtkRuntimeImpl::request_close(Window& w) {
  if (w.intercept_close) {
    deliver_to(w, "__lumora:close-requested", next_event_id_++, Json::object());
    return;
  }
  gtk_widget_destroy(w.window);
}

void GtkRuntimeImpl::window_destroyed(Window* w) {
  w->destroying = true;
  // A leave still waiting for its 50 ms would fire on a freed window.
  if (w->pending_leave) {
    g_source_remove(w->pending_leave);
    w->pending_leave = 0;
  }
  bool was_main = w->label == "main";
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->get() == w) {
      windows_.erase(it);
      break;
    }
  }
  publish_windows();
  // The main window is the app: closing it ends the run, the other windows with it.
  if (was_main || windows_.empty()) gtk_main_quit();
}

// WebDriver's first browsing context is the main window as it started; a further one ("new window")
// is the second app window, so tests can look at both.
WebKitWebView* GtkRuntimeImpl::automation_view() {
  Window* main = find("main");
  if (!main) return nullptr;
  if (!automation_handed_main_) {
    automation_handed_main_ = true;
    return main->view;
  }
  if (Window* full = find("full")) return full->view;
  WindowConfig wc;
  wc.label = "full";
  wc.url = "index.html?full=1";
  wc.title = config_.product_name + " full";
  auto created = create_window(wc);
  return created ? created.value()->view : nullptr;
}

std::vector<std::string> uri_list_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    GString_ path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  g_strfreev(uris);
  return paths;
}

Json drop_payload(const char* type, const std::vector<std::string>& paths, int x, int y, int scale) {
  Json p = Json::object();
  p["type"] = type;
  if (std::string_view(type) != "leave") {
    p["paths"] = paths;
    p["position"] = {{"x", x * scale}, {"y", y * scale}};
  }
  return p;
}

Result<Window*> GtkRuntimeImpl::create_window(const WindowConfig& wc) {
  auto w = std::make_unique<Window>();
  w->app = this;
  w->label = wc.label;
  w->content = webkit_user_content_manager_new();
  std::string label_script = "window.__LUMORA_WINDOW_LABEL__=" + to_text(Json(wc.label)) + ";";
  std::vector<std::string> sources = {label_script, std::string(page_script())};
  const bool page_loop = page_loop_pages_ > 0 && wc.label == "main";
  if (page_loop) {
    sources.push_back("window.__LUMORA_PAGE_LOOP__=" + std::to_string(page_loop_pages_) + ";" +
                      std::string(page_loop_script()));
  }
  for (const std::string& source : sources) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "lumora", nullptr);
  g_signal_connect(w->content, "script-message-with-reply-received",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r,
                                  gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     // A malformed call (a size given as text, say) is the page's error, never a crash.
                     try {
                       win->app->handle_message(*win, value, r);
                     } catch (const std::exception& e) {
                       webkit_script_message_reply_ref(r);
                       win->app->reply(r,
                                       static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))),
                                       answer_error(e.what()));
                     }
                     return TRUE;
                   }),
                   w.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (page_loop) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                         "user-content-manager", w->content, "website-policies", policies,
                                         "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_unref(w->content);  // the view holds it

  Window* raw = w.get();
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t,
                                  gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     return win->app->decide_policy(*win, d, t);
                   }),
                   raw);
  // Our page opens no windows by script; window creation goes through the bridge.
  g_signal_connect(
      w->view, "create",
      G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
      nullptr);
  g_signal_connect(
      w->view, "load-failed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
        g_warning("page %s failed to load: %s", uri, error ? error->message : "");
        return FALSE;
      }),
      nullptr);
  if (std::getenv("LUMORA_DEBUG_LOAD")) {
    g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                       g_message("load %d %s", e, webkit_web_view_get_uri(v));
                     }),
                     nullptr);
  }
  // A crashed web process would leave a blank window; load the page again.
  g_signal_connect(w->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                     webkit_web_view_reload(view);
                   }),
                   nullptr);

  if (wc.drag_drop_enabled) {
    // Files dropped from outside reach the page as drag-drop events with their paths. The handlers run
    // before WebKit's own, which still sees every drag, so drag and drop inside the page keeps working.
    g_signal_connect(w->view, "drag-motion",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint,
                                    gpointer data) -> gboolean {
                       auto* win = static_cast<Window*>(data);
                       if (gtk_drag_get_source_widget(ctx)) return FALSE;  // a drag that started in the app
                       if (win->pending_leave) {
                         g_source_remove(win->pending_leave);
                         win->pending_leave = 0;
                       }
                       int scale = gtk_widget_get_scale_factor(widget);
                       const char* type = win->drag_entered ? "over" : "enter";
                       win->drag_entered = true;
                       win->app->deliver_to(*win, "__lumora:drag-drop", 0,
                                            drop_payload(type, win->drag_paths, x, y, scale));
                       return FALSE;
                     }),
                     raw);
    g_signal_connect(w->view, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sel, guint,
                                    guint, gpointer data) {
                       auto* win = static_cast<Window*>(data);
                       if (gtk_drag_get_source_widget(ctx)) return;
                       auto paths = uri_list_paths(sel);
                       if (!paths.empty()) win->drag_paths = std::move(paths);
                     }),
                     raw);
    g_signal_connect(
        w->view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
          auto* win = static_cast<Window*>(data);
          if (!win->drag_entered || win->pending_leave) return;
          // GTK sends leave before drop; only a leave without a following drop is one.
          win->pending_leave = g_timeout_add(
              50,
              +[](gpointer d) -> gboolean {
                auto* wn = static_cast<Window*>(d);
                wn->pending_leave = 0;
                wn->drag_entered = false;
                wn->drag_paths.clear();
                wn->app->deliver_to(*wn, "__lumora:drag-drop", 0, drop_payload("leave", {}, 0, 0, 1));
                return G_SOURCE_REMOVE;
              },
              win);
        }),
        raw);
    g_signal_connect(w->view, "drag-drop",
                     G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* ctx, gint x, gint y, guint,
                                    gpointer data) -> gboolean {
                       auto* win = static_cast<Window*>(data);
                       if (gtk_drag_get_source_widget(ctx)) return FALSE;
                       if (win->pending_leave) {
                         g_source_remove(win->pending_leave);
                         win->pending_leave = 0;
                       }
                       int scale = gtk_widget_get_scale_factor(widget);
                       win->app->deliver_to(*win, "__lumora:drag-drop", 0,
                                            drop_payload("drop", win->drag_paths, x, y, scale));
                       win->drag_entered = false;
                       win->drag_paths.clear();
                       return FALSE;
                     }),
                     raw);
  }

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, wc.title.c_str());
  gtk_window_set_default_size(gw, wc.width, wc.height);
  if (wc.min_width > 0 || wc.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(gw, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (wc.x && wc.y) gtk_window_move(gw, *wc.x, *wc.y);
  gtk_window_set_resizable(gw, wc.resizable);
  gtk_window_set_decorated(gw, wc.decorations);
  gtk_window_set_keep_above(gw, wc.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, wc.skip_taskbar);
  gtk_window_set_focus_on_map(gw, wc.focus);
  if (wc.maximized) gtk_window_maximize(gw);
  if (wc.fullscreen) gtk_window_fullscreen(gw);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  if (wc.label == "main") build_menu(box);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);

  g_signal_connect(w->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     if (!win->intercept_close) return FALSE;
                     win->app->request_close(*win);
                     return TRUE;
                   }),
                   raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     if (!win->destroying) win->app->window_destroyed(win);
                   }),
                   raw);
  g_signal_connect(w->window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->app->update_fullscreen(*win,
                                                 (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
                     return FALSE;
                   }),
                   raw);

  std::string url =
      std::string(kAppOrigin) + "/" + (wc.url.empty() || wc.url[0] != '/' ? wc.url : wc.url.substr(1));
  webkit_web_view_load_uri(w->view, url.c_str());
  if (wc.visible)
    gtk_widget_show_all(w->window);
  else
    gtk_widget_show_all(box);
  windows_.push_back(std::move(w));
  publish_windows();
  return raw;
}

// ---- menu ------------------------------------------------------------------------------------------

struct MenuAction {
  GtkRuntimeImpl* app;
  runtime::MenuItemKind kind;
  std::string id;
};

void menu_item_activated(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<MenuAction*>(data);
  if (action->app->menu_guard()) return;
  action->app->menu_activated(action->kind, action->id);
}

GtkWidget* GtkRuntimeImpl::menu_widget(const runtime::MenuItem& item, GtkAccelGroup* accel) {
  GtkWidget* widget = nullptr;
  switch (item.kind) {
    case runtime::MenuItemKind::separator:
      return gtk_separator_menu_item_new();
    case runtime::MenuItemKind::submenu: {
      widget = gtk_menu_item_new_with_label(item.title.c_str());
      GtkWidget* sub = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(sub), accel);
      for (const auto& child : item.items)
        gtk_menu_shell_append(GTK_MENU_SHELL(sub), menu_widget(child, accel));
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
      break;
    }
    case runtime::MenuItemKind::check:
      widget = gtk_check_menu_item_new_with_label(item.title.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
      break;
    default:
      widget = gtk_menu_item_new_with_label(runtime::standard_item_title(item, config_.product_name).c_str());
      break;
  }
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.kind != runtime::MenuItemKind::submenu) {
    if (!item.accelerator.empty()) {
      auto acc = runtime::parse_accelerator(item.accelerator);
      if (acc) {
        guint key = acc->key.size() == 1 ? gdk_unicode_to_keyval(static_cast<guint32>(acc->key[0]))
                                         : gdk_keyval_from_name(acc->key == "Backspace"  ? "BackSpace"
                                                                : acc->key == "PageUp"   ? "Page_Up"
                                                                : acc->key == "PageDown" ? "Page_Down"
                                                                : acc->key == "Enter"    ? "Return"
                                                                : acc->key == "Space"    ? "space"
                                                                : acc->key == "Plus"     ? "plus"
                                                                : acc->key == "Minus"    ? "minus"
                                                                                         : acc->key.c_str());
        int mods = (acc->control ? GDK_CONTROL_MASK : 0) | (acc->shift ? GDK_SHIFT_MASK : 0) |
                   (acc->alt ? GDK_MOD1_MASK : 0) | (acc->super ? GDK_SUPER_MASK : 0);
        gtk_widget_add_accelerator(widget, "activate", accel, key, static_cast<GdkModifierType>(mods),
                                   GTK_ACCEL_VISIBLE);
      }
    }
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(menu_item_activated), new MenuAction{this, item.kind, item.id},
        +[](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }, GConnectFlags(0));
    if (!item.id.empty()) menu_items_[item.id] = widget;
  }
  return widget;
}

void GtkRuntimeImpl::build_menu(GtkWidget* box) {
  if (!builder_.menu_builder()) return;
  menu_ = builder_.menu_builder()(config_);
  has_menu_ = true;
  GtkWidget* bar = gtk_menu_bar_new();
  GtkAccelGroup* accel = gtk_accel_group_new();
  for (const auto& top : menu_.menus) gtk_menu_shell_append(GTK_MENU_SHELL(bar), menu_widget(top, accel));
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  g_object_set_data_full(G_OBJECT(bar), "lumora-accel", accel, g_object_unref);
  pending_accel_ = accel;
}

// The window the standard window items act on, and the view the editing items act on: the focused
// window when it is ours, else the main window.
Window* focused_window(std::vector<std::unique_ptr<Window>>& windows) {
  Window* fallback = nullptr;
  for (auto& w : windows) {
    if (w->destroying) continue;
    if (gtk_window_is_active(GTK_WINDOW(w->window))) return w.get();
    if (w->label == "main") fallback = w.get();
  }
  return fallback;
}

void GtkRuntimeImpl::menu_activated(runtime::MenuItemKind kind, const std::string& id) {
  Window* target = focused_window(windows_);
  auto edit = [&](const char* command) {
    if (target) webkit_web_view_execute_editing_command(target->view, command);
  };
  switch (kind) {
    case runtime::MenuItemKind::quit:
      gtk_main_quit();
      return;
    case runtime::MenuItemKind::undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      return;
    case runtime::MenuItemKind::redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      return;
    case runtime::MenuItemKind::cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      return;
    case runtime::MenuItemKind::copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      return;
    case runtime::MenuItemKind::paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      return;
    case runtime::MenuItemKind::select_all:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      return;
    case runtime::MenuItemKind::fullscreen:
      if (target) {
        if (target->fullscreen)
          gtk_window_unfullscreen(GTK_WINDOW(target->window));
        else
          gtk_window_fullscreen(GTK_WINDOW(target->window));
      }
      return;
    case runtime::MenuItemKind::minimize:
      if (target) gtk_window_iconify(GTK_WINDOW(target->window));
      return;
    case runtime::MenuItemKind::maximize:
      if (target) {
        if (gtk_window_is_maximized(GTK_WINDOW(target->window)))
          gtk_window_unmaximize(GTK_WINDOW(target->window));
        else
          gtk_window_maximize(GTK_WINDOW(target->window));
      }
      return;
    case runtime::MenuItemKind::about: {
      GtkWidget* dialog = gtk_about_dialog_new();
      gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), menu_.about.name.c_str());
      gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), menu_.about.version.c_str());
      if (menu_.about.copyright)
        gtk_about_dialog_set_copyright(GTK_ABOUT_DIALOG(dialog), menu_.about.copyright->c_str());
      if (menu_.about.author) {
        const char* authors[] = {menu_.about.author->c_str(), nullptr};
        gtk_about_dialog_set_authors(GTK_ABOUT_DIALOG(dialog), authors);
      }
      gtk_window_set_transient_for(GTK_WINDOW(dialog), main_window());
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      return;
    }
    default:
      break;
  }
  if (runtime::MenuItem* item = runtime::find_menu_item(menu_, id);
      item && item->kind == runtime::MenuItemKind::check) {
    auto it = menu_items_.find(id);
    if (it != menu_items_.end())
      item->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second));
  }
  for (const auto& handler : builder_.menu_handlers()) handler(*this, id);
}

Status GtkRuntimeImpl::set_menu_item_checked(std::string_view id, bool checked) {
  return on_main_blocking([&]() -> Status {
    runtime::MenuItem* item = runtime::find_menu_item(menu_, id);
    auto it = menu_items_.find(std::string(id));
    if (!item || it == menu_items_.end())
      return Status(Error("menu item `" + std::string(id) + "` not found"));
    if (item->kind != runtime::MenuItemKind::check)
      return Status(Error("menu item `" + std::string(id) + "` is not a check item"));
    // Setting the mark from the app is not a user's choice: no menu event.
    menu_guard_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
    menu_guard_ = false;
    item->checked = checked;
    return success();
  });
}

// ---- dialogs ---------------------------------------------------------------------------------------

void GtkRuntimeImpl::show_message(runtime::MessageLevel level, const std::string& text,
                                  const std::string& informative) {
  on_main_blocking([&] {
    GtkMessageType type = level == runtime::MessageLevel::error     ? GTK_MESSAGE_ERROR
                          : level == runtime::MessageLevel::warning ? GTK_MESSAGE_WARNING
                                                                    : GTK_MESSAGE_INFO;
    GtkWidget* dialog =
        gtk_message_dialog_new(main_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    if (!informative.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  });
}

// Native file choosers for the features, registered as managed platform::DialogProvider.
class GtkDialogs final : public platform::DialogProvider {
 public:
  explicit GtkDialogs(GtkRuntimeImpl& app) : app_(app) {}

  std::optional<std::string> choose_folder(const platform::FolderDialog& d) override {
    return app_.on_main_blocking([&]() -> std::optional<std::string> {
      auto files =
          run(d.title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Auswählen", d.start_folder, {}, false, {});
      if (files.empty()) return std::nullopt;
      return files.front();
    });
  }
  std::vector<std::string> open_files(const platform::OpenFilesDialog& d) override {
    return app_.on_main_blocking([&] {
      return run(d.title, GTK_FILE_CHOOSER_ACTION_OPEN, "Öffnen", d.start_folder, d.filters, d.multiple, {});
    });
  }
  std::optional<std::string> save_file(const platform::SaveFileDialog& d) override {
    return app_.on_main_blocking([&]() -> std::optional<std::string> {
      auto files = run(d.title, GTK_FILE_CHOOSER_ACTION_SAVE, "Speichern", d.start_folder, d.filters, false,
                       d.suggested_name);
      if (files.empty()) return std::nullopt;
      return files.front();
    });
  }
  // Every installed application, not only those registered for one file type.
  std::optional<std::string> choose_application(const std::string& title) override {
    return app_.on_main_blocking([&]() -> std::optional<std::string> {
      GtkWidget* dialog = gtk_app_chooser_dialog_new_for_content_type(app_.main_window(), GTK_DIALOG_MODAL,
                                                                      "application/octet-stream");
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      GtkWidget* widget = gtk_app_chooser_dialog_get_widget(GTK_APP_CHOOSER_DIALOG(dialog));
      gtk_app_chooser_widget_set_show_all(GTK_APP_CHOOSER_WIDGET(widget), TRUE);
      std::optional<std::string> chosen;
      if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
        if (GAppInfo* info = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog))) {
          if (G_IS_DESKTOP_APP_INFO(info)) {
            if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info))) chosen = file;
          }
          g_object_unref(info);
        }
      }
      gtk_widget_destroy(dialog);
      return chosen;
    });
  }

 private:
  std::vector<std::string> run(const std::string& title, GtkFileChooserAction action, const char* accept,
                               const std::optional<std::string>& folder,
                               const std::vector<platform::FileFilter>& filters, bool multiple,
                               const std::string& name) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), app_.main_window(), action, accept, "Abbrechen");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
    }
    if (folder) gtk_file_chooser_set_current_folder(fc, folder->c_str());
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
      gtk_file_chooser_add_filter(fc, filter);
    }
    std::vector<std::string> result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(fc);
      for (GSList* f = files; f; f = f->next) {
        result.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    }
    g_object_unref(chooser);
    return result;
  }

  GtkRuntimeImpl& app_;
};

// The clipboard with a file reference, set on the main thread: a URI list for every program and
// the form file managers paste as a copy. The data lives until another owner takes the clipboard;
// a clipboard manager may store it so that it outlives the application.
class GtkFileClipboard final : public platform::FileClipboard {
 public:
  explicit GtkFileClipboard(GtkRuntimeImpl& app) : app_(app) {}

  Status copy_file(const std::string& path) override {
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
    if (!uri) return Status(Error("Dateipfad enthält ein ungültiges Zeichen"));
    auto data = std::make_unique<std::string>(uri.get());
    std::string* owned = data.get();
    bool set = app_.on_main_blocking([owned] {
      static const GtkTargetEntry targets[] = {
          {const_cast<gchar*>("text/uri-list"), 0, 0},
          {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 1},
      };
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gboolean ok =
          gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), &provide, &release, owned);
      if (ok) gtk_clipboard_set_can_store(clipboard, nullptr, 0);
      return ok == TRUE;
    });
    if (!set) return Status(Error("Bild konnte nicht in die Zwischenablage gelegt werden"));
    (void)data.release();  // the clipboard owns it now and frees it in release()
    return success();
  }

 private:
  static void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer owner) {
    const auto& uri = *static_cast<std::string*>(owner);
    std::string bytes = info == 0 ? uri + "\r\n" : "copy\n" + uri;
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(bytes.data()), static_cast<gint>(bytes.size()));
  }
  static void release(GtkClipboard*, gpointer owner) { delete static_cast<std::string*>(owner); }

  GtkRuntimeImpl& app_;
};

// ---- start ----------------------------------------------------------------------------------------

std::string cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && *xdg == '/') return std::string(xdg) + "/" + std::string(runtime::kAppIdentifier);
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/tmp") + "/.cache/" + std::string(runtime::kAppIdentifier);
}

Status GtkRuntimeImpl::init() {
  if (!gtk_init_check(nullptr, nullptr)) return Status(Error("cannot open display"));

  if (!config_.window_icon_png.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    if (gdk_pixbuf_loader_write(loader, config_.window_icon_png.data(), config_.window_icon_png.size(),
                                nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      gtk_window_set_default_icon(gdk_pixbuf_loader_get_pixbuf(loader));
    }
    g_object_unref(loader);
  }

  // The engine's own allocator gives freed pages back to the kernel within moments, and the next
  // thumbnail's buffers (the answer's text, the decoded picture) fault them in again; on a virtual
  // machine every such fault and every unmapping with its flush on all processors is dear, and a
  // scroll jump to new thumbnails spent a good part of the page's thread on it. The system allocator
  // keeps freed memory for reuse. The variable is read by the page's processes when they start, so it
  // is set before the first one; a value of the user's own is kept.
  g_setenv("Malloc", "1", FALSE);

  // One persistent store for every window: local storage survives a reload and both windows share it.
  std::string data = paths_.app_local_data_dir + "/webview";
  std::string cache = cache_dir() + "/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(
      context_, std::string(kAppScheme).c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkRuntimeImpl*>(self)->handle_scheme_request(request);
      },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      context_, std::string(kAssetScheme).c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) {
        static_cast<GtkRuntimeImpl*>(self)->handle_asset_request(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (auto scheme : {kAppScheme, kAssetScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }

  // Automation is for the end-to-end tests only, switched on by their environment.
  const char* webdriver = std::getenv("LUMORA_WEBDRIVER");
  automation_ = webdriver && std::string_view(webdriver) == "1";
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          auto* app = static_cast<GtkRuntimeImpl*>(self);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, app->config().product_name.c_str());
          webkit_application_info_set_version(info, static_cast<guint64>(app->config().version.major),
                                              app->config().version.minor, app->config().version.patch);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                             return static_cast<GtkRuntimeImpl*>(s)->automation_view();
                           }),
                           app);
        }),
        this);
  }

  // The bridge self-test pages through the catalogue by itself; never beside automation, so that a
  // fault that depends on WebDriver cannot hide one that does not.
  if (const char* loop = std::getenv("LUMORA_TEST_PAGE_LOOP"); loop && !automation_) {
    page_loop_pages_ = std::max(0L, std::strtol(loop, nullptr, 10));
  }

  // Runs under automation may answer file dialogs from a file, since no person is there to do it.
  if (const char* answers = std::getenv("LUMORA_TEST_DIALOG_ANSWERS"); answers && *answers && automation_) {
    manage<platform::DialogProvider>(std::make_shared<platform::AnswerFileDialogs>(answers));
  } else {
    manage<platform::DialogProvider>(std::make_shared<GtkDialogs>(*this));
  }
  manage<platform::FileClipboard>(std::make_shared<GtkFileClipboard>(*this));

  for (const auto& wc : config_.windows) {
    auto created = create_window(wc);
    if (!created) return Status(created.error());
  }
  if (pending_accel_) {
    if (Window* main = find("main")) gtk_window_add_accel_group(GTK_WINDOW(main->window), pending_accel_);
    pending_accel_ = nullptr;
  }
  if (builder_.setup_hook()) {
    Status setup = builder_.setup_hook()(*this);
    if (!setup) return setup;
  }
  return success();
}

}  // namespace

Result<std::unique_ptr<GtkApp>> GtkApp::build(AppBuilder builder, AppConfig config, runtime::AppPaths paths) {
  auto app = std::make_unique<GtkRuntimeImpl>(std::move(builder), std::move(config), std::move(paths));
  Status status = app->init();
  if (!status) return status.error();
  return std::unique_ptr<GtkApp>(std::move(app));
}

}  // namespace lumora::framework::gtk
