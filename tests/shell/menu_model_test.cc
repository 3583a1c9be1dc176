// The menu bar as the shell declares it: every menu, item, id, title, key, enabled and checked state.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "shell/app_menu.h"

namespace lumora::shell {
namespace {

using runtime::MenuItem;
using runtime::MenuItemKind;

// The two-digit minor number makes sure that the version text is put together from whole numbers.
framework::AppConfig config_named(std::string name) {
  framework::AppConfig config;
  config.product_name = std::move(name);
  config.version = framework::SemanticVersion{2, 10, 3};
  return config;
}

// Only the standard kinds have a name here. Any other kind renders as "<?>", which shows up in the
// comparison instead of being dropped.
std::string kind_name(MenuItemKind kind) {
  switch (kind) {
    case MenuItemKind::about:
      return "<about>";
    case MenuItemKind::quit:
      return "<quit>";
    case MenuItemKind::undo:
      return "<undo>";
    case MenuItemKind::redo:
      return "<redo>";
    case MenuItemKind::cut:
      return "<cut>";
    case MenuItemKind::copy:
      return "<copy>";
    case MenuItemKind::paste:
      return "<paste>";
    case MenuItemKind::select_all:
      return "<select all>";
    case MenuItemKind::fullscreen:
      return "<full screen>";
    case MenuItemKind::minimize:
      return "<minimize>";
    case MenuItemKind::maximize:
      return "<maximize>";
    default:
      return "<?>";
  }
}

// One line per entry: "[menu]", "---", "<standard>" or "id | title | key | flags".
std::string render(const runtime::MenuBar& bar) {
  std::ostringstream out;
  for (const auto& menu : bar.menus) {
    // A menu's kind and state are written only when they differ from the usual, so a plain
    // "[Edit]" also says that it is an enabled submenu.
    out << "[" << menu.title << "]" << (menu.kind == MenuItemKind::submenu ? "" : " NOT A SUBMENU")
        << (menu.enabled ? "" : " disabled") << "\n";
    for (const auto& item : menu.items) {
      out << "  ";
      switch (item.kind) {
        case MenuItemKind::separator:
          out << "---";
          break;
        case MenuItemKind::action:
        case MenuItemKind::check:
          // The key column is written even when it is empty, so lines such as "new_catalog | Neuer
          // Katalog… | " end in a blank that the expected text must keep.
          out << item.id << " | " << item.title << " | " << item.accelerator;
          // A check item always shows its state, both on and off, while "disabled" appears only
          // when it applies.
          if (item.kind == MenuItemKind::check) out << " | check " << (item.checked ? "on" : "off");
          if (!item.enabled) out << " | disabled";
          break;
        case MenuItemKind::submenu:
          // A nested menu is named but not opened up, so adding one changes the text and calls for
          // a decision here.
          out << "NESTED " << item.title;
          break;
        default:
          out << kind_name(item.kind);
          // Standard items normally carry no title and get a default one later. A title set in the
          // model is therefore shown as an exception.
          if (!item.title.empty()) out << " titled " << item.title;
          if (!item.enabled) out << " disabled";
      }
      out << "\n";
    }
  }
  return out.str();
}

TEST(AppMenuTest, MenuBarHasEveryMenuItemAndStateInOrder) {
  // One text for the whole bar checks order, grouping and state together, and gtest prints the
  // differing lines. Any change to the menu has to be made here as well.
  EXPECT_EQ(render(build_app_menu(config_named("Lumora"))),
            "[Lumora]\n"
            "  <about>\n"
            "  ---\n"
            "  open_preferences | Voreinstellungen… | CmdOrCtrl+,\n"
            "  ---\n"
            "  <quit>\n"
            "[Ablage]\n"
            "  new_catalog | Neuer Katalog… | \n"
            "  replace_catalog | Katalog ersetzen… | \n"
            "  add_catalog | Katalog hinzufügen… | \n"
            "  save_catalog | Katalog speichern… | CmdOrCtrl+S\n"
            "  save_catalog_as | Katalog speichern unter… | CmdOrCtrl+Shift+S\n"
            "  reveal_catalog | Katalog im Dateimanager zeigen | \n"
            "  ---\n"
            "  iphone_download_selection | iPhone-Auswahl laden… | \n"
            "  iphone_delete_selection | iPhone-Auswahl löschen… | \n"
            "  ---\n"
            "  export_collection | Sammlung exportieren… | CmdOrCtrl+Shift+E\n"
            "  import_collection | Sammlung importieren… | CmdOrCtrl+Shift+I\n"
            "  ---\n"
            "  open_catalog_backup | Sicherheitskopie öffnen… | \n"
            "  compare_catalog_backup | Sicherheitskopie vergleichen… | \n"
            "[Edit]\n"
            "  <undo>\n"
            "  <redo>\n"
            "  ---\n"
            "  <cut>\n"
            "  <copy>\n"
            "  <paste>\n"
            "  <select all>\n"
            "[View]\n"
            "  select_crop | Transformieren | CmdOrCtrl+Shift+A\n"
            "  server_analyses | Serveranalysen | CmdOrCtrl+Shift+B | check on\n"
            "  ---\n"
            "  <full screen>\n"
            "[Sync]\n"
            "  import_slideshow | Bestehende Diaschau importieren… | \n"
            "  export_collection_slideshow | Diaschau exportieren… | \n"
            "  ---\n"
            "  import_external_audio_analysis | Externe Audioanalyse importieren… |  | disabled\n"
            "  ---\n"
            "  trackloom_pull | Playlists von TrackLoom laden | \n"
            "  trackloom_publish | Aktive Sammlung als TrackLoom-Playlist senden | \n"
            "  ---\n"
            "  trackloom_pair | TrackLoom koppeln… | \n"
            "  trackloom_unpair | TrackLoom trennen | \n"
            "[Window]\n"
            "  <minimize>\n"
            "  <maximize>\n"
            "[Hilfe]\n"
            "  show_ffmpeg_instructions | FFmpeg und FFprobe installieren … | \n"
            "  ---\n"
            "  show_getting_started | Erste Schritte… | \n"
            "  show_manual | Handbuch Lumora… | \n"
            "  show_shortcuts | Shortcuts… | \n"
            "  ---\n"
            "  uninstall | Deinstallieren … | \n");
}

TEST(AppMenuTest, ApplicationMenuIsTitledWithTheProductName) {
  auto bar = build_app_menu(config_named("Lumora Test"));
  ASSERT_FALSE(bar.menus.empty());
  EXPECT_EQ(bar.menus[0].title, "Lumora Test");
  // The standard items name the app in their default titles.
  EXPECT_EQ(runtime::standard_item_title(bar.menus[0].items.front(), bar.about.name), "Über Lumora Test");
  // The name is taken from the about data and not from the menu title, so the two must agree. The
  // last entry of the first menu has to stay quit, as the first has to stay about.
  EXPECT_EQ(runtime::standard_item_title(bar.menus[0].items.back(), bar.about.name), "Lumora Test beenden");
}

TEST(AppMenuTest, EllipsesAreTheSingleCharacterAndIdsAreUniqueSnakeCase) {
  auto bar = build_app_menu(config_named("Lumora"));
  std::set<std::string> ids;
  for (const auto& menu : bar.menus) {
    for (const auto& item : menu.items) {
      // This runs before the filter below, so it also covers the titles of standard items.
      EXPECT_EQ(item.title.find("..."), std::string::npos) << item.title;
      // Standard items and separators are told apart by their kind and need no id of their own.
      if (item.kind != MenuItemKind::action && item.kind != MenuItemKind::check) continue;
      // The second part of insert's result is false when the id was already there. Ids must be
      // unique across all menus, since the handler receives nothing but the id.
      EXPECT_TRUE(ids.insert(item.id).second) << "twice: " << item.id;
      // Digits are refused too: only small letters and the underscore may occur.
      for (char c : item.id) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << item.id;
    }
  }
  // U+2026 is three bytes; the two help titles have a blank before it.
  EXPECT_EQ(runtime::find_menu_item(bar, "show_ffmpeg_instructions")->title,
            "FFmpeg und FFprobe installieren \xE2\x80\xA6");
  // The bytes are spelled out so that the check does not depend on how an editor saved the
  // character.
  EXPECT_EQ(runtime::find_menu_item(bar, "uninstall")->title, "Deinstallieren \xE2\x80\xA6");
}

TEST(AppMenuTest, AboutShowsCopyrightAndPublisherOnlyWhenConfigured) {
  auto plain = build_app_menu(config_named("Lumora"));
  EXPECT_EQ(plain.about.name, "Lumora");
  EXPECT_EQ(plain.about.version, "2.10.3");
  // Both fields are left unset, not empty, when the configuration has none.
  EXPECT_FALSE(plain.about.copyright);
  EXPECT_FALSE(plain.about.author);

  auto config = config_named("Lumora");
  config.copyright = "© 2026 Lumora";
  config.publisher = "Lumora-Team";
  auto full = build_app_menu(config);
  EXPECT_EQ(full.about.copyright, "© 2026 Lumora");
  // The configured publisher is what the about data carries as its author.
  EXPECT_EQ(full.about.author, "Lumora-Team");
}

// The page binds these Ctrl keys itself (search, presets, undo, copy, rotate, sorting, zoom, select
// all, delete). GTK hands a key to the menu before the webview, so no menu key may take one of them.
// Ctrl+Shift+A is the one key both know, and both make the same crop request.
TEST(AppMenuTest, AcceleratorsParseAndLeaveThePageItsOwnKeys) {
  // Ctrl is implied for every entry, so only shift and the key itself are stored.
  struct Key {
    bool shift;
    std::string key;
  };
  // Shift is part of the match. Z is listed both with and without it, but A only without, which
  // leaves Ctrl+Shift+A free for the menu.
  std::vector<Key> page_keys = {{false, "f"},      {false, "z"},         {true, "z"},   {false, "c"},
                                {false, "i"},      {false, "l"},         {false, "r"},  {false, "p"},
                                {false, "n"},      {false, "d"},         {false, "e"},  {false, "a"},
                                {false, "+"},      {false, "="},         {false, "-"},  {false, "0"},
                                {false, "Left"},   {false, "Right"},     {false, "Up"}, {false, "Down"},
                                {false, "Delete"}, {false, "Backspace"}, {false, "x"},  {false, "v"}};
  // Adds the digits 1 to 9; the 0 is already in the list above.
  for (char digit = '1'; digit <= '9'; ++digit) page_keys.push_back({false, std::string(1, digit)});

  auto bar = build_app_menu(config_named("Lumora"));
  std::set<std::string> seen;
  // A std::function is needed because the walk calls itself for nested menus, which a plain auto
  // lambda cannot do by name.
  std::function<void(const std::vector<MenuItem>&)> walk = [&](const std::vector<MenuItem>& items) {
    for (const auto& item : items) {
      if (item.kind == MenuItemKind::submenu) {
        walk(item.items);
        continue;
      }
      if (item.accelerator.empty()) continue;
      auto acc = runtime::parse_accelerator(item.accelerator);
      // A failed ASSERT only leaves this call of the lambda, so the rest of that menu is skipped.
      // It also requires the lambda to return void.
      ASSERT_TRUE(acc) << item.accelerator;
      // Keys are compared as they are written in the model, across all menus and including the
      // standard items.
      EXPECT_TRUE(seen.insert(item.accelerator).second) << "two items on " << item.accelerator;
      // The page's keys all use Ctrl without Alt, so a menu key such as F11 cannot collide with
      // them.
      if (!acc->control || acc->alt) continue;
      for (const auto& page : page_keys) {
        // Both shift and key must agree for a clash: Ctrl+Shift+E in the menu does not take the
        // page's Ctrl+E.
        EXPECT_FALSE(acc->shift == page.shift && acc->key == page.key)
            << item.accelerator << " takes a key the page uses";
      }
    }
  };
  // The bar's menus are menu items of kind submenu themselves, so the walk can start with them and
  // needs no outer loop.
  walk(bar.menus);
  // The keys that exist are there: full screen, minimise and quit as the desktop has them.
  EXPECT_TRUE(seen.count("F11"));
  // The rendered menu text leaves out the keys of standard items, so this is where those for quit,
  // minimise and full screen are checked.
  EXPECT_TRUE(seen.count("CmdOrCtrl+Q"));
  EXPECT_TRUE(seen.count("CmdOrCtrl+M"));
}

}  // namespace
}  // namespace lumora::shell
