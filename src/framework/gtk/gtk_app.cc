#include "framework/gtk/gtk_app.h"

#include <algorithm>
#include <cstdlib>

#include "core/json_text.h"
#include "framework/bridge_message.h"
#include "framework/gtk/gtk_runtime.h"
#include "platform/answer_file_dialogs.h"

namespace lumora::framework::gtk {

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
  // A payload written as text already (tens of thousands of numbers) is spliced in as it stands.
  auto written = prewritten_text(payload);
  std::string script = "window.__LUMORA__&&window.__LUMORA__.__deliver(" + to_text(Json(std::string(event))) +
                       "," + std::to_string(id) + "," + (written ? std::string(*written) : to_text(payload)) +
                       ");";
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
    manage<platform::DialogProvider>(make_gtk_dialogs(*this));
    manage<platform::PageWindows>(make_gtk_page_windows(*this));
  }
  manage<platform::FileClipboard>(make_gtk_file_clipboard(*this));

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

Result<std::unique_ptr<GtkApp>> GtkApp::build(AppBuilder builder, AppConfig config, runtime::AppPaths paths) {
  auto app = std::make_unique<GtkRuntimeImpl>(std::move(builder), std::move(config), std::move(paths));
  Status status = app->init();
  if (!status) return status.error();
  return std::unique_ptr<GtkApp>(std::move(app));
}

}  // namespace lumora::framework::gtk
