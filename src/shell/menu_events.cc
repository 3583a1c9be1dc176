#include "shell/menu_events.h"

#include <string>

#include "catalog/catalog_state.h"
#include "platform/opener.h"

namespace lumora::shell {

namespace {

enum class Action { event, script, help };

struct Row {
  std::string_view id;
  Action action;
  std::string_view target;       // event name, script, or help file
  std::string_view alert_title;  // help pages only
};

// Tested in this order; the first equal id decides. "uninstall" is handled before the table.
constexpr Row kRows[] = {
    {"open_preferences", Action::event, "open-preferences", {}},
    {"trackloom_pair", Action::event, "trackloom-pair", {}},
    {"trackloom_pull", Action::event, "trackloom-pull", {}},
    {"trackloom_publish", Action::event, "trackloom-publish", {}},
    {"trackloom_unpair", Action::event, "trackloom-unpair", {}},
    {"server_analyses", Action::event, "toggle-server-analyses", {}},
    {"select_crop", Action::event, "select-crop", {}},
    {"iphone_download_selection", Action::event, "iphone-download-selection", {}},
    {"iphone_delete_selection", Action::event, "iphone-delete-selection", {}},
    {"import_external_audio_analysis", Action::event, "import-external-audio-analysis", {}},
    {"export_collection", Action::event, "export-collection", {}},
    {"export_collection_slideshow", Action::event, "export-collection-slideshow", {}},
    {"import_collection", Action::event, "import-collection", {}},
    {"import_slideshow", Action::event, "import-slideshow", {}},
    {"save_catalog", Action::event, "save-catalog", {}},
    {"save_catalog_as", Action::event, "save-catalog-as", {}},
    {"reveal_catalog", Action::event, "reveal-catalog", {}},
    {"new_catalog", Action::event, "new-catalog", {}},
    {"replace_catalog", Action::script, "window.dispatchEvent(new Event('lumora:replace-catalog'))", {}},
    {"open_catalog_backup", Action::event, "open-catalog-backup", {}},
    {"compare_catalog_backup", Action::event, "compare-catalog-backup", {}},
    {"add_catalog", Action::script, "window.dispatchEvent(new Event('lumora:add-catalog'))", {}},
    {"show_shortcuts", Action::help, "Shortcuts.html", "Shortcuts konnten nicht geöffnet werden"},
    {"show_getting_started", Action::help, "Erste-Schritte.html",
     "Erste Schritte konnten nicht geöffnet werden"},
    {"show_manual", Action::help, "Handbuch.html", "Handbuch konnte nicht geöffnet werden"},
    {"show_ffmpeg_instructions", Action::help, "FFmpeg-Installation.html",
     "Anleitung konnte nicht geöffnet werden"},
    // The window answers these, though the menu does not hold them.
    {"open_import_folder", Action::event, "open-import-folder", {}},
    {"refresh_active_folder", Action::event, "refresh-active-folder", {}},
    {"remove_active_folder", Action::event, "remove-active-folder", {}},
};

void show_help_page(runtime::Runtime& app, const Row& row) {
  auto opened = platform::open_help_html(app, row.target);
  if (!opened)
    app.show_message(runtime::MessageLevel::error, std::string(row.alert_title), opened.error_message());
}

}  // namespace

void handle_menu_event(runtime::Runtime& app, std::string_view id) {
  // Uninstalling must stay possible when the catalogue never opened.
  if (id == "uninstall") {
    app.emit("uninstall", nullptr);
    return;
  }
  // Before initialize_app the page cannot answer these yet; the choice is dropped, not queued.
  if (!app.try_state<CatalogState>()) return;
  for (const Row& row : kRows) {
    if (row.id != id) continue;
    switch (row.action) {
      case Action::event:
        app.emit(row.target, nullptr);
        break;
      case Action::script:
        // No main window, no page to tell; a failed evaluation has nobody to report to either.
        if (app.has_window("main")) (void)app.eval_script("main", std::string(row.target));
        break;
      case Action::help:
        show_help_page(app, row);
        break;
    }
    return;
  }
}

}  // namespace lumora::shell
