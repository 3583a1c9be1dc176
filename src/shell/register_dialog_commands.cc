#include "shell/command.h"
#include "shell/dialog_commands.h"

namespace lumora::shell {

void register_dialog_commands(CommandTable& table) {
  // The dialog waits for the user: it holds the command thread only as long as the page waits too.
  table.add_sync("choose_folder",
                 handler(&choose_folder, app(), arg<std::optional<std::string>>("initialDirectory")));
}

}  // namespace lumora::shell
