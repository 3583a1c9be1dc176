// Showing a file in the user's file manager.
#pragma once

#include <string>

#include "core/result.h"

namespace lumora::platform {

// Shows one file selected in its folder. The desktop build uses FileManagerRevealer; tests register
// their own as managed state of the runtime, under this type.
class FileRevealer {
 public:
  virtual ~FileRevealer() = default;
  virtual Status reveal(const std::string& path) = 0;
};

// Asks the file manager over D-Bus (org.freedesktop.FileManager1.ShowItems, the path as a file: URI,
// so no name is ever read as an option); without such a service, opens the file's folder with the
// desktop's default handler. The error is the folder opener's text.
class FileManagerRevealer : public FileRevealer {
 public:
  Status reveal(const std::string& path) override;
};

}  // namespace lumora::platform
