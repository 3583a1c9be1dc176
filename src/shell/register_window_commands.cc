/*
 * Registers two synchronous window commands, each taking one boolean from the caller; only the
 * fullscreen one also receives the window.
 */
#include "shell/command.h"
#include "shell/window_commands.h"

namespace lumora::shell {

void register_window_commands(CommandTable& table) {
  table.add_sync("set_server_analyses_visible",
                 handler(&set_server_analyses_visible, app(), arg<bool>("visible")));
  table.add_sync("set_viewer_fullscreen",
                 handler(&set_viewer_fullscreen, app(), window(), arg<bool>("fullscreen")));
}

}  // namespace lumora::shell
