/*
 * Registers the commands on the catalogue's own file: statistics, cleanup, saving and backups. All
 * but catalog_cleanup run on the command thread, so creating, saving and backing up follow one
 * another in arrival order and do not overlap; naming the blocking pool for one of them would end
 * that.
 */
#include "catalog/catalog_backups.h"
#include "catalog/catalog_cleanup.h"
#include "catalog/catalog_save.h"
#include "catalog/catalog_stats.h"
#include "shell/command.h"

namespace lumora::shell {

void register_catalog_file_commands(CommandTable& table) {
  table.add_sync("catalog_stats", handler(&catalog_stats, state()));
  // Leaves the command thread, so it may overlap with the commands below.
  table.add_async("catalog_cleanup", handler(&catalog_cleanup, arg<std::string>("kind"), state()),
                  Pool::Blocking);
  table.add_sync("catalog_info", handler(&catalog_info, state()));
  table.add_sync("new_catalog", handler(&new_catalog, app(), state(), arg<std::string>("name")));
  table.add_sync("save_catalog", handler(&save_catalog, app(), state()));
  table.add_sync("save_catalog_as", handler(&save_catalog_as, app(), state()));
  table.add_sync("reveal_saved_catalog_in_finder", handler(&reveal_saved_catalog_in_finder, app(), state()));
  table.add_sync("create_catalog_backup", handler(&create_catalog_backup, state()));
  table.add_sync("catalog_backup_status", handler(&catalog_backup_status, state()));
  table.add_sync("prune_catalog_backups_to_three",
                 handler(&prune_catalog_backups_to_three, arg<std::string>("backupPrefix"), state()));
}

}  // namespace lumora::shell
