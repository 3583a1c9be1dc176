#include "editing/catalog_removal.h"
#include "editing/trash.h"
#include "shell/command.h"

namespace lumora::shell {

void register_trash_commands(CommandTable& table) {
  // Deleting rows and cache files of a large selection waits on the catalogue and the disk.
  table.add_async(
      "remove_assets_from_catalog",
      handler(&editing::remove_assets_from_catalog, state(), arg<std::vector<std::int64_t>>("assetIds")),
      Pool::Blocking);
  table.add_sync("restore_assets_to_catalog", handler(&editing::restore_assets_to_catalog, state(),
                                                      arg<std::vector<AssetCatalogSnapshot>>("snapshots")));
  table.add_sync("trash_assets",
                 handler(&editing::trash_assets, state(), arg<std::vector<std::int64_t>>("assetIds")));
  table.add_sync("restore_trashed_assets", handler(&editing::restore_trashed_assets, state(),
                                                   arg<std::vector<std::int64_t>>("assetIds")));
}

}  // namespace lumora::shell
