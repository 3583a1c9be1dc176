// Messages for a process that has no application window (the uninstall helper).
#pragma once

#include <string>

#include "runtime/runtime.h"

namespace lumora::framework::gtk {

// Opens the display for GTK; false when there is none. Call once, before any message.
bool init_display_for_messages();

// A modal message with the title and one OK button; returns when it is closed.
void show_standalone_message(runtime::MessageLevel level, const std::string& title, const std::string& text);

}  // namespace lumora::framework::gtk
