// The native menu bar built from the app's menu model, its accelerators, and what its items do.
#include "framework/gtk/gtk_runtime.h"

namespace lumora::framework::gtk {
namespace {

// Builds the menu bar from the app's menu model and routes activations back to GTK, the focused
// webview or the app's handlers. build_menu gets the model from the builder and menu_widget turns
// it into widgets recursively, recording those with an id in menu_items_. An activation goes
// through menu_item_activated to menu_activated, which carries out standard items itself and
// passes the rest to the handlers. A check mark lives in both the model and the widget, so user
// clicks and set_menu_item_checked each update both. The widgets and the model belong to the main
// thread.
struct MenuAction {
  GtkRuntimeImpl* app;
  runtime::MenuItemKind kind;
  std::string id;
};

// Drops the signal while set_menu_item_checked changes a mark, since GTK emits "activate" for that
// change too.
void menu_item_activated(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<MenuAction*>(data);
  if (action->app->menu_guard()) return;
  action->app->menu_activated(action->kind, action->id);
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
  // Null when none of our windows is active and "main" is missing or being destroyed, so callers
  // must test it.
  return fallback;
}

}  // namespace

// Returns a floating widget that the caller must put into a menu shell, which takes ownership.
// Separators leave early and get no handler, accelerator or id entry.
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
      // Must come before the "activate" handler is connected below, otherwise an initially checked
      // item would report a user's choice during building.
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
      // Text that does not parse leaves the item without a shortcut; it still works from the menu.
      if (acc) {
        // A single character is converted by its code, so "S" becomes the keyval for S. Longer
        // names go by GDK's spelling: "PageUp" is looked up as "Page_Up", and names not listed
        // here are passed unchanged.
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
    // The connection owns the MenuAction and deletes it when the handler goes away with its
    // widget. The action holds its own copy of the id, but only a plain pointer to the runtime.
    g_signal_connect_data(
        widget, "activate", G_CALLBACK(menu_item_activated), new MenuAction{this, item.kind, item.id},
        +[](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }, GConnectFlags(0));
    // The map borrows the widget. With a duplicate id the later item replaces the earlier one
    // here, though both still activate.
    if (!item.id.empty()) menu_items_[item.id] = widget;
  }
  return widget;
}

void GtkRuntimeImpl::build_menu(GtkWidget* box) {
  // Without a menu builder has_menu_ stays false, and menu_bar() answers with no value.
  if (!builder_.menu_builder()) return;
  menu_ = builder_.menu_builder()(config_);
  has_menu_ = true;
  GtkWidget* bar = gtk_menu_bar_new();
  GtkAccelGroup* accel = gtk_accel_group_new();
  for (const auto& top : menu_.menus) gtk_menu_shell_append(GTK_MENU_SHELL(bar), menu_widget(top, accel));
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  // Hands the group's first reference to the bar, which releases it at its own end.
  g_object_set_data_full(G_OBJECT(bar), "lumora-accel", accel, g_object_unref);
  // Borrowed from the bar. The shortcuts work only once this group is added to a window, which is
  // not done here.
  pending_accel_ = accel;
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
        // Reads the tracked state and only requests the change; the flag is not touched here.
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
        // GTK expects a null-terminated list and copies it, so a local array is enough.
        const char* authors[] = {menu_.about.author->c_str(), nullptr};
        gtk_about_dialog_set_authors(GTK_ABOUT_DIALOG(dialog), authors);
      }
      gtk_window_set_transient_for(GTK_WINDOW(dialog), main_window());
      // Runs a nested main loop, so queued work and other signals are handled while the dialog is
      // open.
      gtk_dialog_run(GTK_DIALOG(dialog));
      gtk_widget_destroy(dialog);
      return;
    }
    default:
      break;
  }
  // GTK has already flipped the mark when this runs, so the model takes over the new state before
  // the handlers can read it.
  if (runtime::MenuItem* item = runtime::find_menu_item(menu_, id);
      item && item->kind == runtime::MenuItemKind::check) {
    auto it = menu_items_.find(id);
    if (it != menu_items_.end())
      item->checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(it->second));
  }
  // Each handler gets the id of any item not handled above and must pick out its own.
  for (const auto& handler : builder_.menu_handlers()) handler(*this, id);
}

Status GtkRuntimeImpl::set_menu_item_checked(std::string_view id, bool checked) {
  // Capturing by reference is sound because the calling thread waits until the work has finished.
  return on_main_blocking([&]() -> Status {
    runtime::MenuItem* item = runtime::find_menu_item(menu_, id);
    auto it = menu_items_.find(std::string(id));
    if (!item || it == menu_items_.end())
      return Status(Error("menu item `" + std::string(id) + "` not found"));
    if (item->kind != runtime::MenuItemKind::check)
      return Status(Error("menu item `" + std::string(id) + "` is not a check item"));
    // Setting the mark from the app is not a user's choice: no menu event.
    menu_guard_ = true;
    // Emits "activate" synchronously, and only if the mark changes, so the guard can be lifted
    // right after.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second), checked);
    menu_guard_ = false;
    // The guard kept menu_activated from copying the mark, so the model is updated here.
    item->checked = checked;
    return success();
  });
}

}  // namespace lumora::framework::gtk
