// Opening one of the help pages shipped beside the executable in the user's browser.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::framework {
class Runtime;
}

namespace lumora::media {

// Hands a URI to the desktop's default handler. The desktop build uses GIO; tests register their
// own (as managed state of the runtime, under this type) to record the URI.
class UriOpener {
 public:
  virtual ~UriOpener() = default;
  virtual Status open_uri(const std::string& uri) = 0;
};

// Opens the URI with the desktop's default application (g_app_info_launch_default_for_uri).
class GioUriOpener : public UriOpener {
 public:
  Status open_uri(const std::string& uri) override;
};

// Looks the page up as "resources/<page>" in the runtime's resource folder and opens it through
// the runtime's UriOpener (GIO when none is registered). Failures: "HTML-Datei fehlt: {}" (the
// page path) and "Ungültiger HTML-Pfad", or the opener's text.
Status open_help_page(framework::Runtime& runtime, std::string_view page);

}  // namespace lumora::media
