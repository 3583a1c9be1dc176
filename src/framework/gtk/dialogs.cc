// The message box, the native file choosers and the file clipboard.
#include <gio/gdesktopappinfo.h>

#include "framework/gtk/gtk_runtime.h"

namespace lumora::framework::gtk {

// The caller waits until the box is closed, which is why the lambda may capture the arguments by
// reference.
void GtkRuntimeImpl::show_message(runtime::MessageLevel level, const std::string& text,
                                  const std::string& informative) {
  on_main_blocking([&] {
    GtkMessageType type = level == runtime::MessageLevel::error     ? GTK_MESSAGE_ERROR
                          : level == runtime::MessageLevel::warning ? GTK_MESSAGE_WARNING
                                                                    : GTK_MESSAGE_INFO;
    // The text is passed as an argument of "%s", so a percent sign in it is shown and not read as
    // a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(main_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
    if (!informative.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", informative.c_str());
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    // This runs a nested main loop, so events and posted work are still handled while the box is
    // open. The response is not looked at, since OK and closing the box lead to the same end. The
    // run leaves the dialog alive, hence the destroy after it.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  });
}

namespace {

// GLib gives null for a special folder that is not configured, so null and empty are ruled out
// before the file test.
bool is_folder(const char* path) { return path && *path && g_file_test(path, G_FILE_TEST_IS_DIR); }

// The XDG pictures folder for a folder choice when it exists, else (and for files) the home folder.
std::string default_start_folder(GtkFileChooserAction action) {
  if (action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) {
    const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (is_folder(pictures)) return pictures;
  }
  const char* home = g_get_home_dir();
  // An empty result means that there is no folder to start in; run() then sets none.
  return is_folder(home) ? home : std::string();
}

// Native file choosers for the features, registered as managed platform::DialogProvider.
class GtkDialogs final : public platform::DialogProvider {
 public:
  explicit GtkDialogs(GtkRuntimeImpl& app) : app_(app) {}

  std::optional<std::string> choose_folder(const platform::FolderDialog& d) override {
    return app_.on_main_blocking([&]() -> std::optional<std::string> {
      // Multiple selection is off, so the list holds the one chosen folder, or nothing after a
      // cancel, which becomes nullopt.
      auto files =
          run(d.title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Auswählen", d.start_folder, {}, false, {});
      if (files.empty()) return std::nullopt;
      return files.front();
    });
  }
  std::vector<std::string> open_files(const platform::OpenFilesDialog& d) override {
    return app_.on_main_blocking([&] {
      // A cancel shows as an empty list here, with no separate sign for it.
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
      // The dialog needs some content type, and this is the generic one for bytes of any kind;
      // show_all below widens the list beyond the applications registered for it.
      GtkWidget* dialog = gtk_app_chooser_dialog_new_for_content_type(app_.main_window(), GTK_DIALOG_MODAL,
                                                                      "application/octet-stream");
      gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
      GtkWidget* widget = gtk_app_chooser_dialog_get_widget(GTK_APP_CHOOSER_DIALOG(dialog));
      gtk_app_chooser_widget_set_show_all(GTK_APP_CHOOSER_WIDGET(widget), TRUE);
      std::optional<std::string> chosen;
      if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
        if (GAppInfo* info = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog))) {
          // The answer is the path of the application's desktop file, not its name or command. An
          // entry that has no such file counts as no choice.
          if (G_IS_DESKTOP_APP_INFO(info)) {
            if (const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(info))) chosen = file;
          }
          // The chooser hands over a reference of its own, so it is dropped here, after the file
          // name has been copied into `chosen`.
          g_object_unref(info);
        }
      }
      gtk_widget_destroy(dialog);
      return chosen;
    });
  }

 private:
  // Shared by the folder, open and save choosers, which call it inside on_main_blocking because
  // GTK is used from the main thread. Any response other than accept gives an empty list.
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
      // A suggested name belongs to the save mode; GTK does not take one when existing files are
      // being picked.
      if (!name.empty()) gtk_file_chooser_set_current_name(fc, name.c_str());
    }
    // Without a folder of its own the chooser would open on "Recent" (or the process's working
    // folder for a save): folders start in the pictures folder, files in the home folder.
    std::string start = folder ? *folder : default_start_folder(action);
    // A folder from the caller is passed on without a test. If it is present but empty, the
    // default is not tried either, and the chooser decides where it opens.
    if (!start.empty()) gtk_file_chooser_set_current_folder(fc, start.c_str());
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      // The patterns of one filter are alternatives: with *.png and *.jpg a file needs to match
      // just one. Without filters the chooser shows all files.
      for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
      // The chooser takes over the new filter's floating reference, so there is no unref here.
      gtk_file_chooser_add_filter(fc, filter);
    }
    std::vector<std::string> result;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(fc);
      // The caller owns both the list and its strings: each name is copied and freed on its own,
      // and g_slist_free then frees just the nodes.
      for (GSList* f = files; f; f = f->next) {
        result.emplace_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
    }
    // A native chooser is a plain object and not a widget, so it is released by unref instead of
    // gtk_widget_destroy.
    g_object_unref(chooser);
    return result;
  }

  // Not owned: the runtime has to outlive this object, as each dialog goes through it to the main
  // thread and the parent window.
  GtkRuntimeImpl& app_;
};

// The clipboard with a file reference, set on the main thread: a URI list for every program and
// the form file managers paste as a copy. The data lives until another owner takes the clipboard;
// a clipboard manager may store it so that it outlives the application.
class GtkFileClipboard final : public platform::FileClipboard {
 public:
  explicit GtkFileClipboard(GtkRuntimeImpl& app) : app_(app) {}

  // The URI's string changes owner on the way. `data` holds it until the clipboard has accepted
  // it, so a refused clipboard still frees it on return; after success release() has to be the one
  // place that deletes it.
  Status copy_file(const std::string& path) override {
    // g_filename_to_uri wants an absolute path and escapes special characters, a space becoming
    // %20. It returns null when it cannot convert.
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), &g_free);
    if (!uri) return Status(Error("Dateipfad enthält ein ungültiges Zeichen"));
    auto data = std::make_unique<std::string>(uri.get());
    std::string* owned = data.get();
    bool set = app_.on_main_blocking([owned] {
      // The last number of each entry is the `info` that provide() receives, so the two must be
      // changed together.
      static const GtkTargetEntry targets[] = {
          {const_cast<gchar*>("text/uri-list"), 0, 0},
          {const_cast<gchar*>("x-special/gnome-copied-files"), 0, 1},
      };
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gboolean ok =
          gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), &provide, &release, owned);
      // A null list with a count of 0 stands for all the targets set above.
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

}  // namespace

// init() registers this provider unless automation supplies a file of dialog answers.
std::shared_ptr<platform::DialogProvider> make_gtk_dialogs(GtkRuntimeImpl& app) {
  return std::make_shared<GtkDialogs>(app);
}

// Registered by init() in either case, after the dialogs. It keeps a plain reference to `app`,
// like the dialogs do.
std::shared_ptr<platform::FileClipboard> make_gtk_file_clipboard(GtkRuntimeImpl& app) {
  return std::make_shared<GtkFileClipboard>(app);
}

}  // namespace lumora::framework::gtk
