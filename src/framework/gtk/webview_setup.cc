// A window with its webview: the page scripts, the bridge's message handler, the view's settings and
// signals, and files dropped from outside.
#include <cstdlib>

#include "framework/gtk/gtk_runtime.h"
#include "framework/gtk/page_script.h"

namespace lumora::framework::gtk {
namespace {

// Turns a drop's URI list into local file paths. An entry that is no file URI, such as a web link,
// makes g_filename_from_uri return null and is skipped, so the result can be shorter than the
// list, or empty.
std::vector<std::string> uri_list_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return paths;
  for (gchar** u = uris; *u; ++u) {
    GString_ path(g_filename_from_uri(*u, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  // The array and its strings belong to the caller of gtk_selection_data_get_uris; this frees
  // both.
  g_strfreev(uris);
  return paths;
}

// Builds the event body for the page. GTK gives x and y in logical pixels, and the scale factor
// turns them into device pixels: the point 100, 40 at scale 2 is sent as 200, 80. A "leave"
// carries neither paths nor position.
Json drop_payload(const char* type, const std::vector<std::string>& paths, int x, int y, int scale) {
  Json p = Json::object();
  p["type"] = type;
  if (std::string_view(type) != "leave") {
    p["paths"] = paths;
    p["position"] = {{"x", x * scale}, {"y", y * scale}};
  }
  return p;
}

}  // namespace

// Builds the window from the inside out: scripts and message handler, then the view made with
// them, then its signals, then the GTK window around it. The page is loaded near the end, so its
// first request already meets the scripts and handlers. The runtime keeps ownership in windows_;
// the caller gets a plain pointer.
Result<Window*> GtkRuntimeImpl::create_window(const WindowConfig& wc) {
  auto w = std::make_unique<Window>();
  w->app = this;
  w->label = wc.label;
  w->content = webkit_user_content_manager_new();
  // Writing the label as JSON adds the quotes and escapes special characters, so main gives
  // window.__LUMORA_WINDOW_LABEL__="main"; and stays valid script for other labels. It is first in
  // the list so that the scripts after it can read the label.
  std::string label_script = "window.__LUMORA_WINDOW_LABEL__=" + to_text(Json(wc.label)) + ";";
  std::vector<std::string> sources = {label_script, std::string(page_script())};
  // The self-test needs a positive page count and runs in the main window only; other windows get
  // just the label and the bridge.
  const bool page_loop = page_loop_pages_ > 0 && wc.label == "main";
  if (page_loop) {
    sources.push_back("window.__LUMORA_PAGE_LOOP__=" + std::to_string(page_loop_pages_) + ";" +
                      std::string(page_loop_script()));
  }
  for (const std::string& source : sources) {
    // Scripts go into the top frame only, so a frame embedded in the page gets no bridge object
    // from here. The two null lists mean no restriction by address.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content, script);
    webkit_user_script_unref(script);
  }
  // Page scripts reach this as window.webkit.messageHandlers.lumora, and postMessage there returns
  // a promise that the reply settles. The null world is the page's own, the same one the scripts
  // above run in.
  webkit_user_content_manager_register_script_message_handler_with_reply(w->content, "lumora", nullptr);
  g_signal_connect(w->content, "script-message-with-reply-received",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* r,
                                  gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     // A malformed call (a size given as text, say) is the page's error, never a crash.
                     try {
                       win->app->handle_message(*win, value, r);
                     } catch (const std::exception& e) {
                       // The signal only lends the reply and the script context, so a reference is
                       // taken on each before they are passed to reply.
                       webkit_script_message_reply_ref(r);
                       win->app->reply(r,
                                       static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value))),
                                       answer_error(e.what()));
                     }
                     // TRUE tells WebKit that the message is taken care of, even if its reply is
                     // sent after this handler has returned.
                     return TRUE;
                   }),
                   w.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // Console output goes to stdout only during the self-test, where the run can be followed from
  // outside the window.
  if (page_loop) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
  // Autoplay is governed by this policy as well as by the gesture setting above; here media with
  // sound may start by itself too.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context, content manager, website policies and automation flag can be set only while the
  // view is being constructed, hence g_object_new with properties instead of setters afterwards.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                         "user-content-manager", w->content, "website-policies", policies,
                                         "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(policies);
  g_object_unref(w->content);  // the view holds it

  // The handlers below keep this plain pointer. Moving the unique_ptr into windows_ later does not
  // move the Window itself, so the pointer stays good as long as that entry owns it.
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
        // FALSE leaves the failure to WebKit, which then shows its own error page.
        return FALSE;
      }),
      nullptr);
  // The variable is read when a window is created, so setting it later affects only windows made
  // after that.
  if (std::getenv("LUMORA_DEBUG_LOAD")) {
    g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer) {
                       g_message("load %d %s", e, webkit_web_view_get_uri(v));
                     }),
                     nullptr);
  }
  // A crashed web process would leave a blank window; load the page again.
  g_signal_connect(w->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
                     g_warning("the page's web process ended (%s); loading the page again",
                               reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                               : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "over its memory limit"
                                                                                    : "terminated");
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
                       // A motion soon after a leave means the drag goes on. The waiting timer is
                       // cancelled, so the page sees no leave, and since drag_entered is still set
                       // the next event is "over", not a second "enter".
                       if (win->pending_leave) {
                         g_source_remove(win->pending_leave);
                         win->pending_leave = 0;
                       }
                       int scale = gtk_widget_get_scale_factor(widget);
                       // The first motion of a drag is reported as "enter", later ones as "over".
                       // The paths come separately through drag-data-received, which may run after
                       // the first motion, so an "enter" can carry an empty list.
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
                       // This signal can come more than once in a drag, for different data
                       // formats. A delivery without file URIs gives an empty list and must not
                       // wipe the paths found earlier.
                       if (!paths.empty()) win->drag_paths = std::move(paths);
                     }),
                     raw);
    g_signal_connect(
        w->view, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer data) {
          auto* win = static_cast<Window*>(data);
          // Without a reported "enter" there is nothing to leave, and a timer already running is
          // enough; a second one would overwrite the first one's id, which could then no longer be
          // cancelled.
          if (!win->drag_entered || win->pending_leave) return;
          // GTK sends leave before drop; only a leave without a following drop is one.
          win->pending_leave = g_timeout_add(
              50,
              +[](gpointer d) -> gboolean {
                auto* wn = static_cast<Window*>(d);
                // The source ends itself by returning G_SOURCE_REMOVE, so its id is cleared first;
                // otherwise a later motion or drop would try to remove a source that is gone.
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
                       // The leave that GTK sent just before this drop is still waiting.
                       // Cancelling it keeps the paths from being cleared and spares the page a
                       // "leave" after the "drop"; a usual sequence is enter, over, over, drop.
                       if (win->pending_leave) {
                         g_source_remove(win->pending_leave);
                         win->pending_leave = 0;
                       }
                       int scale = gtk_widget_get_scale_factor(widget);
                       win->app->deliver_to(*win, "__lumora:drag-drop", 0,
                                            drop_payload("drop", win->drag_paths, x, y, scale));
                       // The state is reset only after the event has been built from drag_paths,
                       // so that the next drag starts with "enter" and without old paths.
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
  // This tests whether a position is given, not its value: 0, 0 moves the window, while one
  // coordinate alone leaves the placement to the window manager.
  if (wc.x && wc.y) gtk_window_move(gw, *wc.x, *wc.y);
  gtk_window_set_resizable(gw, wc.resizable);
  gtk_window_set_decorated(gw, wc.decorations);
  gtk_window_set_keep_above(gw, wc.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, wc.skip_taskbar);
  // This takes effect when the window is mapped, so it has to be set before the window is shown
  // below.
  gtk_window_set_focus_on_map(gw, wc.focus);
  if (wc.maximized) gtk_window_maximize(gw);
  if (wc.fullscreen) gtk_window_fullscreen(gw);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The menu is built into the box before the view is packed, which puts it above the page; only
  // the main window has one.
  if (wc.label == "main") build_menu(box);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(w->window), box);

  g_signal_connect(w->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     // FALSE lets GTK go on and destroy the window. With intercept_close set, the
                     // wish to close goes to request_close instead and TRUE keeps the window open.
                     if (!win->intercept_close) return FALSE;
                     win->app->request_close(*win);
                     return TRUE;
                   }),
                   raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     // With destroying already set, the teardown is known to the app and
                     // window_destroyed is not called for it.
                     if (!win->destroying) win->app->window_destroyed(win);
                   }),
                   raw);
  g_signal_connect(w->window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     // The event comes for other state changes too, such as maximizing, so the
                     // current fullscreen state is passed on each time, changed or not.
                     win->app->update_fullscreen(*win,
                                                 (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
                     return FALSE;
                   }),
                   raw);

  // Joins origin and path with exactly one slash: "index.html" and "/index.html" give the same
  // address, and an empty url gives the origin with a slash.
  std::string url =
      std::string(kAppOrigin) + "/" + (wc.url.empty() || wc.url[0] != '/' ? wc.url : wc.url.substr(1));
  webkit_web_view_load_uri(w->view, url.c_str());
  // For a window that starts hidden the contents are marked as shown already, so showing the
  // window itself is enough later.
  if (wc.visible)
    gtk_widget_show_all(w->window);
  else
    gtk_widget_show_all(box);
  // From here on w is empty and only raw may be used. The window is in the list before
  // publish_windows runs.
  windows_.push_back(std::move(w));
  publish_windows();
  return raw;
}

}  // namespace lumora::framework::gtk
