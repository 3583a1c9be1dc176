/*
 * Builds the records of the menu tree, supplies default German titles, finds items by id and
 * parses accelerator texts. The factories fill in just the fields their kind needs and leave the
 * rest at the defaults. Searching walks the tree itself and gives pointers into it, so a caller
 * can change an item in place. Accelerators stay plain text in the items; parse_accelerator splits
 * them into flags and a key and refuses what it does not know.
 */
#include "runtime/menu.h"

#include <algorithm>
#include <cctype>

namespace lumora::runtime {

MenuItem MenuItem::action(std::string id, std::string title, std::string accelerator) {
  MenuItem item;
  item.id = std::move(id);
  item.title = std::move(title);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem MenuItem::check_item(std::string id, std::string title, bool checked, std::string accelerator) {
  MenuItem item = action(std::move(id), std::move(title), std::move(accelerator));
  item.kind = MenuItemKind::check;
  item.checked = checked;
  return item;
}

MenuItem MenuItem::separator() {
  MenuItem item;
  item.kind = MenuItemKind::separator;
  return item;
}

MenuItem MenuItem::submenu(std::string title, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = MenuItemKind::submenu;
  item.title = std::move(title);
  item.items = std::move(items);
  return item;
}

MenuItem MenuItem::quit_item(std::string title, std::string accelerator) {
  // Unlike standard(), this gives the item an id, so find_menu_item can find it; the kind is
  // changed afterwards because action() leaves it at action.
  MenuItem item = action("quit", std::move(title), std::move(accelerator));
  item.kind = MenuItemKind::quit;
  return item;
}

MenuItem MenuItem::about_item(std::string title) {
  MenuItem item = action("about", std::move(title));
  item.kind = MenuItemKind::about;
  return item;
}

MenuItem MenuItem::standard(MenuItemKind kind) {
  MenuItem item;
  item.kind = kind;
  switch (kind) {
    case MenuItemKind::quit:
      item.accelerator = "CmdOrCtrl+Q";
      break;
    case MenuItemKind::fullscreen:
      item.accelerator = "F11";
      break;
    case MenuItemKind::minimize:
      item.accelerator = "CmdOrCtrl+M";
      break;
    default:
      break;
  }
  return item;
}

std::string standard_item_title(const MenuItem& item, std::string_view app_name) {
  // A title of the item's own wins over the default. Kinds without a default end in the last
  // branch, where the title is empty.
  if (!item.title.empty()) return item.title;
  switch (item.kind) {
    case MenuItemKind::about:
      return "Über " + std::string(app_name);
    case MenuItemKind::quit:
      return std::string(app_name) + " beenden";
    case MenuItemKind::undo:
      return "Rückgängig";
    case MenuItemKind::redo:
      return "Wiederholen";
    case MenuItemKind::cut:
      return "Ausschneiden";
    case MenuItemKind::copy:
      return "Kopieren";
    case MenuItemKind::paste:
      return "Einfügen";
    case MenuItemKind::select_all:
      return "Alles auswählen";
    case MenuItemKind::fullscreen:
      return "Vollbild";
    case MenuItemKind::minimize:
      return "Minimieren";
    case MenuItemKind::maximize:
      return "Maximieren";
    default:
      return item.title;
  }
}

// Callable on a temporary only, to be chained to a factory, as in MenuItem::action(…).disabled().
// The result refers to that temporary, so it must be moved into an item within the same
// expression.
MenuItem&& MenuItem::disabled() && {
  enabled = false;
  return std::move(*this);
}

namespace {

template <class Item>
Item* find_in(std::vector<Item>& items, std::string_view id) {
  // Depth first in menu order, so the first of several equal ids wins. Separators and submenus
  // themselves do not match, even for an empty id. The pointer lasts only while the vectors that
  // hold the item stay unchanged.
  for (auto& item : items) {
    if (item.kind != MenuItemKind::separator && item.kind != MenuItemKind::submenu && item.id == id)
      return &item;
    if (item.kind == MenuItemKind::submenu) {
      if (auto* found = find_in(item.items, id)) return found;
    }
  }
  return nullptr;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal takes no end for b. The casts are needed since
  // tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

const MenuItem* find_menu_item(const MenuBar& bar, std::string_view id) {
  // The cast lets both overloads share one search; find_in changes nothing, and the result is
  // const again.
  return find_in(const_cast<std::vector<MenuItem>&>(bar.menus), id);
}

MenuItem* find_menu_item(MenuBar& bar, std::string_view id) { return find_in(bar.menus, id); }

Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  auto fail = [&] { return Result<Accelerator>::failure("invalid accelerator `" + std::string(text) + "`"); };
  // Each round cuts one modifier off the front. The search starts at index 1, so "CmdOrCtrl++" is
  // cut at index 9 and leaves "+", which is too short to cut again and becomes the key.
  std::string_view rest = text;
  while (true) {
    // A lone "+" as the key ("CmdOrCtrl++") ends the modifiers.
    auto plus = rest.size() > 1 ? rest.find('+', 1) : std::string_view::npos;
    if (plus == std::string_view::npos) break;
    std::string_view mod = rest.substr(0, plus);
    if (equals_ignoring_case(mod, "CmdOrCtrl") || equals_ignoring_case(mod, "CommandOrControl") ||
        equals_ignoring_case(mod, "Ctrl") || equals_ignoring_case(mod, "Control") ||
        equals_ignoring_case(mod, "Cmd") || equals_ignoring_case(mod, "Command")) {
      acc.control = true;
    } else if (equals_ignoring_case(mod, "Shift")) {
      acc.shift = true;
    } else if (equals_ignoring_case(mod, "Alt") || equals_ignoring_case(mod, "Option")) {
      acc.alt = true;
    } else if (equals_ignoring_case(mod, "Super") || equals_ignoring_case(mod, "Meta")) {
      acc.super = true;
    } else {
      return fail();
    }
    rest.remove_prefix(plus + 1);
  }
  // A text that is empty or ends after a modifier, such as "Ctrl+", has no key.
  if (rest.empty()) return fail();
  if (rest.size() == 1) {
    acc.key = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(rest[0]))));
    return acc;
  }
  static constexpr std::string_view kNames[] = {
      "Left",  "Right", "Up",   "Down", "Delete", "Backspace", "Escape", "Enter", "Return",
      "Space", "Tab",   "Home", "End",  "PageUp", "PageDown",  "Plus",   "Minus"};
  for (auto name : kNames) {
    if (equals_ignoring_case(rest, name)) {
      // The table's spelling is stored, not the caller's: "pageup" gives "PageUp".
      acc.key = std::string(name);
      return acc;
    }
  }
  // One-character keys have returned above, so at least one digit follows the F, and at most two
  // do; stoi can therefore neither fail nor overflow. "f05" gives "F5", while "F0" and "F25" fall
  // through to the error.
  if ((rest[0] == 'F' || rest[0] == 'f') && rest.size() <= 3 &&
      std::all_of(rest.begin() + 1, rest.end(),
                  [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    int n = std::stoi(std::string(rest.substr(1)));
    if (n >= 1 && n <= 24) {
      acc.key = "F" + std::to_string(n);
      return acc;
    }
  }
  return fail();
}

}  // namespace lumora::runtime
