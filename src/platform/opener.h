// Handing files and URIs to the desktop: the default application for a URI, and the help pages
// shipped beside the executable in the user's browser.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::platform {

// Hands a URI to the desktop's default handler. The desktop build uses GIO; tests register their
// own (as managed state of the runtime, under this type) to record the URI.
class UriOpener {
 public:
  virtual ~UriOpener() = default;
  virtual Status open_uri(const std::string& uri) = 0;
  // Opens the URI in the user's web browser (a local page too, which the default handler for its
  // file type might show as text).
  virtual Status open_in_browser(const std::string& uri) { return open_uri(uri); }
};

// Opens the URI with the desktop's default application (g_app_info_launch_default_for_uri), and
// through xdg-open when GIO finds no handler. The error is xdg-open's outcome, or GIO's text when
// xdg-open cannot be started.
//
// The browser is the default handler of https links; when none is set, or it cannot be started,
// the URI goes to open_uri.
class GioUriOpener : public UriOpener {
 public:
  Status open_uri(const std::string& uri) override;
  Status open_in_browser(const std::string& uri) override;
};

// Runs a desktop tool (xdg-open, xdg-email; found on PATH) and waits up to `wait` for it: its exit
// code (128 + signal when a signal ended it), or 0 when it is still running then, as some desktops
// keep the program it starts in the foreground; it is then reaped in the background. Not a guarded
// child: it stays unkilled in our process group, or the program it starts would go with it.
// Standard output and error go to /dev/null. The error is GLib's text when it cannot be started.
Result<int> run_desktop_tool(const std::vector<std::string>& argv, std::chrono::milliseconds wait);

// Runs `xdg-open <uri>` (found on PATH) and waits up to `wait` for it. Some desktops let xdg-open
// run the browser in the foreground; still running after the wait counts as opened, and the child
// is reaped in the background. Failures say what the exit status means ("Kein Programm zum Öffnen
// gefunden (xdg-open: 3)"), or give the system's text when it cannot be started.
Status xdg_open_uri(const std::string& uri, std::chrono::milliseconds wait = std::chrono::seconds(5));

// Shows a local page (a file: URI) in a plain window of the application's own, without the page
// bridge: the help pages where no browser is installed. The desktop build registers a GTK one as
// managed state of the runtime (under this type); tests register their own to record the page.
class PageWindows {
 public:
  virtual ~PageWindows() = default;
  // Returns once the window is asked for; callable from any thread.
  virtual Status show_page(const std::string& file_uri, const std::string& title) = 0;
};

// Looks the page up as "resources/<page>" in the runtime's resource folder and opens it in the
// browser through the runtime's UriOpener, or else the application GIO has for https links; where
// that fails (no browser installed), in the runtime's PageWindows. Failures: "HTML-Datei fehlt: {}" (the page
// path), "Ungültiger HTML-Pfad", or a text naming the opener's reason when no window opens either.
Status open_help_html(runtime::Runtime& runtime, std::string_view page);

}  // namespace lumora::platform
