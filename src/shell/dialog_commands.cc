/*
 * Opens the platform's folder dialog through the registered DialogProvider and turns its outcome
 * into JSON: a path, null for a cancelled dialog, or an error when no provider is registered.
 */
#include "shell/dialog_commands.h"

#include <filesystem>
#include <system_error>

#include "core/utf8.h"
#include "platform/dialogs.h"

namespace lumora::shell {

Result<Json> choose_folder(runtime::Runtime& app, const std::optional<std::string>& initial_directory) {
  auto dialogs = app.try_state<platform::DialogProvider>();
  if (!dialogs) return Error("Die Ordnerauswahl ist nicht verfügbar.");
  platform::FolderDialog dialog;
  dialog.title = "Ordner auswählen";
  std::error_code ec;
  // With the error_code overload a path that cannot be examined counts as no directory instead of
  // throwing.
  if (initial_directory && !initial_directory->empty() &&
      std::filesystem::is_directory(*initial_directory, ec)) {
    dialog.start_folder = *initial_directory;
  }
  auto chosen = dialogs->choose_folder(dialog);
  if (!chosen) return Json(nullptr);
  return Json(to_utf8_lossy(*chosen));
}

}  // namespace lumora::shell
