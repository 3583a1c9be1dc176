/*
 * Registers the commands that set and list manual folder watches, and hands the shell a function
 * that stops them. That last step works outside the table, so this function must run even if its
 * commands are not used.
 */
#include "import/folder_watch.h"
#include "shell/command.h"

namespace lumora::shell {

void register_folder_watch_commands(CommandTable& table) {
  namespace fw = import::folder_watch;
  table.add_async("manual_folder_watch_set",
                  handler(&fw::manual_folder_watch_set, arg<std::string>("path"), arg<bool>("enabled"),
                          arg<bool>("recursive"), state(), app()),
                  Pool::Blocking);
  table.add_sync("manual_folder_watches", handler(&fw::manual_folder_watches));
  table.add_sync("manual_folder_watch_scope",
                 handler(&fw::manual_folder_watch_scope, arg<bool>("recursive")));
  // Every watch ends before the catalogue behind them is switched.
  set_folder_watch_stopper(&fw::stop_folder_watches);
}

}  // namespace lumora::shell
