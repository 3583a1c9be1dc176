/*
 * Shows a blocking GTK message box without an application main loop. The display is opened first;
 * each message then runs its own nested loop until it is answered.
 */
#include "framework/gtk/standalone_message.h"

#include <gtk/gtk.h>

namespace lumora::framework::gtk {

bool init_display_for_messages() { return gtk_init_check(nullptr, nullptr); }

void show_standalone_message(runtime::MessageLevel level, const std::string& title, const std::string& text) {
  GtkMessageType type = level == runtime::MessageLevel::error     ? GTK_MESSAGE_ERROR
                        : level == runtime::MessageLevel::warning ? GTK_MESSAGE_WARNING
                                                                  : GTK_MESSAGE_INFO;
  // The text is passed through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // Destroying the dialog leaves events queued; the loop below handles them so that the box really
  // vanishes from the screen before the caller goes on.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace lumora::framework::gtk
