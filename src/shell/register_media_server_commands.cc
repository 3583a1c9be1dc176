/*
 * Registers the one command that reports the media server's base, using the app alone.
 */
#include "editor/media_server.h"
#include "shell/command.h"

namespace lumora::shell {

void register_media_server_commands(CommandTable& table) {
  table.add_sync("media_server_base", handler(&editor::media_server_base, app()));
}

}  // namespace lumora::shell
