#include "shell/command.h"
#include "shell/initialize_app.h"

namespace lumora::shell {

void register_shell_commands(CommandTable& table) {
  // Folder creation and the schema upgrade can take long on an old catalogue.
  table.add_async("initialize_app", handler(&initialize_app, app()), Pool::Blocking);
}

}  // namespace lumora::shell
