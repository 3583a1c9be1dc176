// The system clipboard as the features see it: a file put there as a file reference, to be pasted
// into a file manager, a mail or a messenger. The desktop build registers a GTK implementation as
// managed state of the runtime (under this interface type); tests register their own.
#pragma once

#include <string>

#include "core/result.h"

namespace lumora::platform {

class FileClipboard {
 public:
  virtual ~FileClipboard() = default;
  // Replaces the clipboard's content with the file. Callable from any thread; returns when the
  // clipboard holds it. Failures: "Dateipfad enthält ein ungültiges Zeichen", "Bild konnte nicht in
  // die Zwischenablage gelegt werden".
  virtual Status copy_file(const std::string& path) = 0;
};

}  // namespace lumora::platform
