/*
 * Builds the menu bar as a plain value in one pass and keeps no state between calls. Small helpers
 * create the entries, the about fields are filled from the configuration, and then the submenus
 * are appended, so the order of the push_back calls is the order of the menus. An own entry is
 * tied to the code that reacts to it by its id, so a title can be reworded while a changed id must
 * be changed there too.
 */
#include "shell/app_menu.h"

namespace lumora::shell {

using runtime::MenuBar;
using runtime::MenuItem;
using runtime::MenuItemKind;

namespace {

// No id or title is passed: the kind alone selects the entry.
MenuItem standard(MenuItemKind kind) { return MenuItem::standard(kind); }
MenuItem separator() { return MenuItem::separator(); }
// Id, title and accelerator are all strings, so the compiler does not notice when two of them are
// swapped.
MenuItem item(std::string id, std::string title, std::string accelerator = {}) {
  return MenuItem::action(std::move(id), std::move(title), std::move(accelerator));
}

}  // namespace

MenuBar build_app_menu(const framework::AppConfig& config) {
  MenuBar bar;
  // The about entry below is created from its kind alone and carries no data; its text comes from
  // these fields.
  bar.about.name = config.product_name;
  bar.about.version = config.version.text();
  bar.about.copyright = config.copyright;
  bar.about.author = config.publisher;

  // One entry per line, in menu order, so that the code reads like the menu.
  // clang-format off
  // Services, Hide and Hide Others have no counterpart on a Linux desktop and are left out.
  bar.menus.push_back(MenuItem::submenu(config.product_name, {
      standard(MenuItemKind::about),
      separator(),
      item("open_preferences", "Voreinstellungen…", "CmdOrCtrl+,"),
      separator(),
      standard(MenuItemKind::quit),
  }));

  bar.menus.push_back(MenuItem::submenu("Ablage", {
      item("new_catalog", "Neuer Katalog…"),
      item("replace_catalog", "Katalog ersetzen…"),
      item("add_catalog", "Katalog hinzufügen…"),
      item("save_catalog", "Katalog speichern…", "CmdOrCtrl+S"),
      item("save_catalog_as", "Katalog speichern unter…", "CmdOrCtrl+Shift+S"),
      item("reveal_catalog", "Katalog im Dateimanager zeigen"),
      separator(),
      item("iphone_download_selection", "iPhone-Auswahl laden…"),
      item("iphone_delete_selection", "iPhone-Auswahl löschen…"),
      separator(),
      item("export_collection", "Sammlung exportieren…", "CmdOrCtrl+Shift+E"),
      item("import_collection", "Sammlung importieren…", "CmdOrCtrl+Shift+I"),
      separator(),
      item("open_catalog_backup", "Sicherheitskopie öffnen…"),
      item("compare_catalog_backup", "Sicherheitskopie vergleichen…"),
  }));

  bar.menus.push_back(MenuItem::submenu("Edit", {
      standard(MenuItemKind::undo),
      standard(MenuItemKind::redo),
      separator(),
      standard(MenuItemKind::cut),
      standard(MenuItemKind::copy),
      standard(MenuItemKind::paste),
      standard(MenuItemKind::select_all),
  }));

  bar.menus.push_back(MenuItem::submenu("View", {
      item("select_crop", "Transformieren", "CmdOrCtrl+Shift+A"),
      MenuItem::check_item("server_analyses", "Serveranalysen", true, "CmdOrCtrl+Shift+B"),
      separator(),
      standard(MenuItemKind::fullscreen),
  }));

  // The pairing state is not consulted while building, so the entries for pairing and for
  // unpairing are both present from the start.
  bar.menus.push_back(MenuItem::submenu("Sync", {
      item("import_slideshow", "Bestehende Diaschau importieren…"),
      item("export_collection_slideshow", "Diaschau exportieren…"),
      separator(),
      // Shown greyed out for good: nothing enables it.
      item("import_external_audio_analysis", "Externe Audioanalyse importieren…").disabled(),
      separator(),
      item("trackloom_pull", "Playlists von TrackLoom laden"),
      item("trackloom_publish", "Aktive Sammlung als TrackLoom-Playlist senden"),
      separator(),
      item("trackloom_pair", "TrackLoom koppeln…"),
      item("trackloom_unpair", "TrackLoom trennen"),
  }));

  bar.menus.push_back(MenuItem::submenu("Window", {
      standard(MenuItemKind::minimize),
      standard(MenuItemKind::maximize),
  }));

  bar.menus.push_back(MenuItem::submenu("Hilfe", {
      item("show_ffmpeg_instructions", "FFmpeg und FFprobe installieren …"),
      separator(),
      item("show_getting_started", "Erste Schritte…"),
      item("show_manual", "Handbuch Lumora…"),
      item("show_shortcuts", "Shortcuts…"),
      separator(),
      item("uninstall", "Deinstallieren …"),
  }));
  // clang-format on
  return bar;
}

}  // namespace lumora::shell
