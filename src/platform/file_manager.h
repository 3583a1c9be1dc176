// Showing files and folders in the user's file manager.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace lumora::platform {

// Shows one file selected in its folder, or opens a folder. The desktop build uses
// FileManagerRevealer; tests register their own as managed state of the runtime, under this type.
class FileRevealer {
 public:
  virtual ~FileRevealer() = default;
  virtual Status reveal(const std::string& path) = 0;
  virtual Status show_folder(const std::string& path) {
    (void)path;
    return Error("Dateimanager nicht verfügbar");
  }
};

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems / ShowFolders, the path
// as a file: URI, so no name is ever read as an option); without such a service, opens the folder
// with the desktop's default handler. The error is the folder opener's text. `bus_address` names
// another bus than the session bus (tests run a private one).
class FileManagerRevealer : public FileRevealer {
 public:
  explicit FileManagerRevealer(std::optional<std::string> bus_address = std::nullopt)
      : bus_address_(std::move(bus_address)) {}
  Status reveal(const std::string& path) override;
  Status show_folder(const std::string& path) override;

 private:
  std::optional<std::string> bus_address_;
};

}  // namespace lumora::platform
