// A plain window for a local page (the help pages where no browser is installed): a webview of its
// own context, without the page bridge and without scripts, that follows links only within the
// folder of the page it was opened with.
#include <memory>
#include <string>

#include "framework/gtk/gtk_runtime.h"

namespace lumora::framework::gtk {
namespace {

struct PageWindow {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string folder_uri;  // "file:///…/resources/": what the window may show
};

// One window for all pages: a second page replaces the first and the window comes to the front.
// Owned here until GTK destroys the window.
std::unique_ptr<PageWindow>& page_window() {
  static std::unique_ptr<PageWindow> current;
  return current;
}

std::string folder_of_uri(const std::string& uri) {
  auto slash = uri.rfind('/');
  return slash == std::string::npos ? uri : uri.substr(0, slash + 1);
}

gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                gpointer data) {
  auto* page = static_cast<PageWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  // The page's own folder only (with a fragment or not); nothing is fetched from elsewhere.
  if (target.rfind(page->folder_uri, 0) == 0 &&
      target.find("/..", page->folder_uri.size()) == std::string::npos) {
    return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

std::unique_ptr<PageWindow> make_page_window(GtkWindow* parent) {
  auto page = std::make_unique<PageWindow>();
  page->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(page->window), 960, 760);
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(page->window), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(page->window), TRUE);
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  page->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);  // the view holds it
  g_signal_connect(page->view, "decide-policy", G_CALLBACK(decide), page.get());
  // Links that ask for a new window stay in this one, within the same folder rule.
  g_signal_connect(
      page->view, "create",
      G_CALLBACK(+[](WebKitWebView* view, WebKitNavigationAction* action, gpointer) -> GtkWidget* {
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri) webkit_web_view_load_uri(view, uri);
        return nullptr;
      }),
      nullptr);
  gtk_container_add(GTK_CONTAINER(page->window), GTK_WIDGET(page->view));
  g_signal_connect(page->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     if (page_window().get() == data) page_window().reset();
                   }),
                   page.get());
  return page;
}

class GtkPageWindows final : public platform::PageWindows {
 public:
  explicit GtkPageWindows(GtkRuntimeImpl& app) : app_(app) {}

  Status show_page(const std::string& file_uri, const std::string& title) override {
    if (file_uri.rfind("file://", 0) != 0) return Error("Nur lokale Seiten können hier gezeigt werden");
    app_.post_to_main([this, file_uri, title] {
      auto& page = page_window();
      if (!page) page = make_page_window(app_.main_window());
      page->folder_uri = folder_of_uri(file_uri);
      gtk_window_set_title(GTK_WINDOW(page->window), title.c_str());
      webkit_web_view_load_uri(page->view, file_uri.c_str());
      gtk_widget_show_all(page->window);
      gtk_window_present(GTK_WINDOW(page->window));
    });
    return success();
  }

 private:
  GtkRuntimeImpl& app_;
};

}  // namespace

std::shared_ptr<platform::PageWindows> make_gtk_page_windows(GtkRuntimeImpl& app) {
  return std::make_shared<GtkPageWindows>(app);
}

}  // namespace lumora::framework::gtk
