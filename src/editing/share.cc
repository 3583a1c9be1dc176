/*
 * Resolves an asset id to its file path in the catalogue and hands that file to the clipboard, the
 * mail program or WhatsApp. Both public functions look the path up first, so a failed lookup is
 * reported even when the destination is unknown too. Each step returns its error at once, and the
 * later steps do not run.
 */
#include "editing/share.h"

#include "catalog/asset_record.h"
#include "catalog/database.h"
#include "platform/clipboard.h"
#include "platform/launcher.h"
#include "platform/opener.h"

namespace lumora::editing {
namespace {

constexpr const char* kWhatsAppWeb = "https://web.whatsapp.com/";

Result<std::string> asset_path(CatalogState& state, std::int64_t id) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto path = asset_path_for_id(*db, id);
  if (!path) return path;
  // A program argument ends at its first NUL byte, so xdg-email would be given a shortened path.
  if (path->find('\0') != std::string::npos) return Error("Dateipfad enthält ein ungültiges Zeichen");
  return path;
}

Status copy_path(runtime::Runtime& app, const std::string& path) {
  auto clipboard = app.try_state<platform::FileClipboard>();
  if (!clipboard) return Error("Zwischenablage nicht verfügbar");
  return clipboard->copy_file(path);
}

// A new message in the mail program with the file attached. xdg-email may keep the program in the
// foreground: still running after a few seconds counts as opened.
Status share_by_email(const std::string& path) {
  auto outcome = platform::run_desktop_tool({"xdg-email", "--attach", path}, std::chrono::seconds(5));
  if (!outcome) return Error("Kein E-Mail-Programm verfügbar: " + outcome.error_message());
  // xdg-email exits with 3 when a tool it needs is missing.
  if (*outcome == 3) return Error("Kein E-Mail-Programm verfügbar");
  if (*outcome != 0) return Error("Dieser Teilen-Dienst kann die ausgewählte Datei nicht übernehmen");
  return success();
}

Status open_whatsapp(runtime::Runtime& app) {
  // Without a desktop entry, or when starting it fails, the web page is tried.
  if (auto id = platform::find_application_id("whatsapp")) {
    if (platform::start_application(*id)) return success();
  }
  auto opener = app.try_state<platform::UriOpener>();
  platform::GioUriOpener gio;
  // The local opener serves only when none is registered; a registered one that fails is not
  // retried through it.
  if ((opener ? opener->open_in_browser(kWhatsAppWeb) : gio.open_in_browser(kWhatsAppWeb))) return success();
  return Error("WhatsApp konnte nicht geöffnet werden");
}

}  // namespace

Status copy_asset_file(runtime::Runtime& app, CatalogState& state, std::int64_t id) {
  auto path = asset_path(state, id);
  if (!path) return path.error();
  return copy_path(app, *path);
}

Status share_asset_with(runtime::Runtime& app, CatalogState& state, std::int64_t id,
                        const std::string& destination) {
  auto path = asset_path(state, id);
  if (!path) return path.error();
  if (destination == "whatsapp") {
    // WhatsApp is only opened, never given the path, so the file must already be on the clipboard.
    if (auto copied = copy_path(app, *path); !copied) return copied;
    return open_whatsapp(app);
  }
  if (destination == "email") return share_by_email(*path);
  if (destination == "airdrop") {
    return Error("AirDrop gibt es unter Linux nicht. Bitte die Datei kopieren oder per E-Mail teilen.");
  }
  return Error("Unbekanntes Teilen-Ziel");
}

}  // namespace lumora::editing
