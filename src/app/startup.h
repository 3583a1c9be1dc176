// The process entry: picks the role from the command line (uninstall helper, HEIC child, application),
// assembles the application and runs its event loop.
#pragma once

#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::app {

// Returns the process exit status; ends the process itself only where start-up cannot go on.
int run(int argc, char** argv);

// The setup hook: starts the delayed full-screen switch and loads the media tools setting.
Status setup_app(runtime::Runtime& app);

// Sleeps 250 ms, then switches the window "main" to full screen on the main thread.
void enter_fullscreen_after_start(runtime::Runtime& app);

}  // namespace lumora::app
