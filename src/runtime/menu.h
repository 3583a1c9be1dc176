// The native menu as data: the shell declares the menu bar as a tree of plain records and the GTK
// layer turns it into widgets. Menu events carry the item id; nothing else crosses that line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lumora::runtime {

enum class MenuItemKind {
  action,     // a plain item that sends its id when chosen
  check,      // an item with a check mark; choosing it flips the mark and sends its id
  separator,  // a line between groups
  submenu,    // a titled list of further items
  quit,       // ends the application (the framework handles it; no menu event)
  about,      // shows the about dialog built from AboutInfo (no menu event)
  // Standard items the framework carries out itself, without a menu event. The editing commands act
  // on the focused webview; the window commands on the window that has the menu.
  undo,
  redo,
  cut,
  copy,
  paste,
  select_all,
  fullscreen,  // toggles full screen
  minimize,
  maximize,  // toggles between maximised and normal size
};

struct MenuItem {
  MenuItemKind kind = MenuItemKind::action;
  std::string id;     // snake_case; empty for separators
  std::string title;  // shown text; a "_" before a letter is not a mnemonic, it is shown as is
  // Accelerator in the framework's notation: modifiers joined with "+" before the key, e.g.
  // "CmdOrCtrl+Shift+S", "Alt+Left", "F11". CmdOrCtrl is Control on Linux.
  std::string accelerator;
  bool enabled = true;
  bool checked = false;         // check items only
  std::vector<MenuItem> items;  // submenus only

  static MenuItem action(std::string id, std::string title, std::string accelerator = {});
  static MenuItem check_item(std::string id, std::string title, bool checked, std::string accelerator = {});
  static MenuItem separator();
  static MenuItem submenu(std::string title, std::vector<MenuItem> items);
  static MenuItem quit_item(std::string title, std::string accelerator = "CmdOrCtrl+Q");
  static MenuItem about_item(std::string title);
  // A standard item with the framework's own title (empty here; see standard_item_title) and key.
  // The editing items get no key: the webview handles Ctrl+Z, Ctrl+X, Ctrl+C, Ctrl+V and Ctrl+A
  // itself, and the page binds some of them, so a menu accelerator would take them from both.
  static MenuItem standard(MenuItemKind kind);

  MenuItem&& disabled() &&;
};

// What the about item shows.
struct AboutInfo {
  std::string name;
  std::string version;
  std::optional<std::string> copyright;
  std::optional<std::string> author;
};

// The title shown for an item: its own, or the framework's default for a standard item without one
// ("Über Lumora", "Lumora beenden", "Rückgängig", …), which names the app where it needs to.
std::string standard_item_title(const MenuItem& item, std::string_view app_name);

// The whole menu bar: its top-level entries are submenus.
struct MenuBar {
  std::vector<MenuItem> menus;
  AboutInfo about;
};

// The item with `id` at any depth, or null.
const MenuItem* find_menu_item(const MenuBar& bar, std::string_view id);
MenuItem* find_menu_item(MenuBar& bar, std::string_view id);

// A parsed accelerator: GTK's key name and modifier flags without GTK types.
struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string
      key;  // a single character in lower case ("s", "1", ",") or a key name ("Left", "F11", "Delete")
};

// Parses "CmdOrCtrl+Shift+S" and friends; fails with an English text naming the accelerator.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace lumora::runtime
