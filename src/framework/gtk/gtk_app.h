// The desktop application on GTK 3 and WebKitGTK: windows with webviews showing the embedded front-end,
// the native menu, the command and event bridge, and the main loop. No GTK type appears here, so the
// start-up code that includes this header stays free of GTK headers.
#pragma once

#include <memory>

#include "core/result.h"
#include "framework/app.h"
#include "runtime/runtime.h"

namespace lumora::framework::gtk {

class GtkApp {
 public:
  virtual ~GtkApp() = default;

  // Initialises GTK, creates the declared windows and the menu, then runs the setup hook. Fails with the
  // failure's description (no display, a bad accelerator, the setup hook's message).
  static Result<std::unique_ptr<GtkApp>> build(AppBuilder builder, AppConfig config, runtime::AppPaths paths);

  // Runs the main loop on the calling thread until the app quits.
  virtual void run() = 0;
  virtual runtime::Runtime& runtime() = 0;
};

// Decompresses one embedded front-end file; fails with an English text.
Result<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace lumora::framework::gtk
