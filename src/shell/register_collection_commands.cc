/*
 * Fills the command table with the commands for the collection tree, for the assets inside a
 * collection, and for the order of assets in collections and folders. Each entry pairs a command
 * name with a function and the sources of its arguments, given in the order of that function's
 * parameters. The catalogue comes from state(), the rest from named arguments. The entries go in
 * through add_sync with no pool named.
 */
#include "browse/folder_order.h"
#include "catalog/collections.h"
#include "shell/command.h"

namespace lumora::shell {

void register_collection_commands(CommandTable& table) {
  using Ids = std::vector<std::int64_t>;
  using OptionalId = std::optional<std::int64_t>;
  table.add_sync("list_collections", handler(&list_collections, state()));
  // The parent is optional here and in the two move commands, so the functions behind them must
  // cope with an empty value.
  table.add_sync("create_collection",
                 handler(&create_collection, state(), arg<std::string>("name").nul_refused_by_command(),
                         arg<OptionalId>("parentId")));
  table.add_sync("rename_collection", handler(&rename_collection, state(), arg<std::int64_t>("nodeId"),
                                              arg<std::string>("name").nul_refused_by_command()));
  table.add_sync("delete_collection", handler(&delete_collection, state(), arg<std::int64_t>("nodeId")));
  table.add_sync("move_collection", handler(&move_collection, state(), arg<std::int64_t>("nodeId"),
                                            arg<OptionalId>("parentId")));
  // Adds a position to what move_collection takes. The placement is plain text at this point, so
  // the registration does not limit which words are accepted.
  table.add_sync("move_collection_at", handler(&move_collection_at, state(), arg<std::int64_t>("nodeId"),
                                               arg<OptionalId>("parentId"), arg<OptionalId>("targetId"),
                                               arg<std::string>("placement")));
  table.add_sync("add_assets_to_collection", handler(&add_assets_to_collection, state(),
                                                     arg<std::int64_t>("nodeId"), arg<Ids>("assetIds")));
  table.add_sync("remove_assets_from_collection", handler(&remove_assets_from_collection, state(),
                                                          arg<std::int64_t>("nodeId"), arg<Ids>("assetIds")));
  table.add_sync("list_collection_asset_order",
                 handler(&list_collection_asset_order, state(), arg<std::int64_t>("nodeId")));
  table.add_sync("set_collection_asset_order", handler(&set_collection_asset_order, state(),
                                                       arg<std::int64_t>("nodeId"), arg<Ids>("assetIds")));
  // Takes a relative move, not a whole list as set_collection_asset_order does: ids 7 and 9 with
  // target 4 and placeAfter true name a place after asset 4.
  table.add_sync("reorder_assets",
                 handler(&reorder_assets, state(), arg<std::int64_t>("nodeId"), arg<Ids>("assetIds"),
                         arg<std::int64_t>("targetAssetId"), arg<bool>("placeAfter")));
  // The folder order is the collection order's twin and shares its drag.
  table.add_sync("reorder_folder_assets", handler(&browse::reorder_folder_assets, state(),
                                                  arg<std::string>("folderPath").nul_refused_by_command(),
                                                  arg<bool>("includeSubfolders"), arg<Ids>("assetIds"),
                                                  arg<std::int64_t>("targetAssetId"), arg<bool>("placeAfter"),
                                                  arg<std::optional<Ids>>("initialOrder")));
  // The folder is named by its path, where the collection twin uses a numeric node id.
  table.add_sync("set_folder_asset_order",
                 handler(&browse::set_folder_asset_order, state(),
                         arg<std::string>("folderPath").nul_refused_by_command(), arg<Ids>("assetIds")));
}

}  // namespace lumora::shell
