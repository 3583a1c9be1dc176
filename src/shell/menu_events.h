// What choosing an own menu item does: an event to every window, a DOM event in the main window's
// page, or a help page in the browser. The handler keeps no state and does no catalogue work.
#pragma once

#include <string_view>

#include "runtime/runtime.h"

namespace lumora::shell {

// Called by the framework on the main thread with the id of the chosen item. Until initialize_app
// has registered the catalogue state every id except "uninstall" is ignored, and unknown ids are
// ignored always. A help page that cannot be opened is reported in a critical alert.
void handle_menu_event(runtime::Runtime& app, std::string_view id);

}  // namespace lumora::shell
