// Native file dialogs as the features see them: choose a folder, open files, save a file, choose an
// application.
//
// The desktop build registers a GTK implementation as managed state of the runtime (under this
// interface type); tests register a provider that answers from a script. Calls block until the
// user has answered, so they come from the command thread or a worker, never from the main thread
// (the GTK implementation shows the dialog there and waits for it).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumora::platform {

// A filter shown in the dialog, such as {"Bilder", {"*.jpg", "*.png"}}.
struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
};

struct FolderDialog {
  std::string title;
  std::optional<std::string> start_folder;
};

struct OpenFilesDialog {
  std::string title;
  std::optional<std::string> start_folder;
  bool multiple = true;
  std::vector<FileFilter> filters;
};

struct SaveFileDialog {
  std::string title;
  std::optional<std::string> start_folder;
  std::string suggested_name;
  std::vector<FileFilter> filters;
};

class DialogProvider {
 public:
  virtual ~DialogProvider() = default;

  // The chosen folder, or nothing when the user cancelled.
  virtual std::optional<std::string> choose_folder(const FolderDialog& dialog) = 0;
  // The chosen files (one at most unless `multiple`), or an empty list when the user cancelled.
  virtual std::vector<std::string> open_files(const OpenFilesDialog& dialog) = 0;
  // The path to save to, or nothing when the user cancelled. The dialog has asked about
  // replacing an existing file; the caller still writes without following symbolic links.
  virtual std::optional<std::string> save_file(const SaveFileDialog& dialog) = 0;
  // The desktop's application chooser: the .desktop file of the chosen application, or nothing
  // when the user cancelled (or the provider has no chooser).
  virtual std::optional<std::string> choose_application(const std::string& title) {
    (void)title;
    return std::nullopt;
  }
};

}  // namespace lumora::platform
