/*
 * Registers the folder listing on the blocking pool, so that it does not hold up the command
 * thread, where the time buckets are listed.
 */
#include "browse/folder_tree.h"
#include "browse/time_buckets.h"
#include "shell/command.h"

namespace lumora::shell {

void register_browse_tree_commands(CommandTable& table) {
  table.add_async("list_folders", handler(&browse::list_folders, state()), Pool::Blocking);
  table.add_sync("list_time_buckets", handler(&browse::list_time_buckets, state()));
}

}  // namespace lumora::shell
