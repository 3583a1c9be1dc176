// The application's menu bar, declared as data. It holds no logic: choosing an own item sends its id
// to handle_menu_event; the standard items (about, quit, editing, full screen, window size) are
// carried out by the framework.
#pragma once

#include "framework/app.h"
#include "runtime/menu.h"

namespace lumora::shell {

// The whole menu bar: the application menu titled with the product name, then "Ablage", "Edit",
// "View", "Sync", "Window" and "Hilfe". The about item shows the product name, its version and,
// when the configuration has them, the copyright and the publisher as its one author.
runtime::MenuBar build_app_menu(const framework::AppConfig& config);

}  // namespace lumora::shell
