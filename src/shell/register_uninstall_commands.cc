/*
 * Registers the uninstall commands: a preview, a picker for extra catalogues and the execution,
 * whose only caller argument is a token.
 */
#include "shell/command.h"
#include "shell/uninstall.h"
#include "shell/uninstall_helper.h"

namespace lumora::shell {

void register_uninstall_commands(CommandTable& table) {
  table.add_inline("uninstall_plan",
                   handler(&uninstall::uninstall_plan, arg<bool>("catalogs"), arg<bool>("affinity"),
                           arg<std::vector<std::string>>("extraCatalogs")));
  // The file dialog waits for the user, hence the blocking pool.
  table.add_async("uninstall_select_catalogs", handler(&uninstall::uninstall_select_catalogs, app()),
                  Pool::Blocking);
  table.add_inline("uninstall_execute",
                   handler(&uninstall::uninstall_execute, app(), arg<std::string>("token")));
}

}  // namespace lumora::shell
