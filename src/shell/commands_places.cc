/*
 * Binds the page's navigation, location bucket, manual location and asset address commands to
 * functions in browse. Nothing is computed here: each entry pairs a name with a function and lists
 * where its parameters come from, either the catalogue state or a named argument of the call. Only
 * catalog_navigation leaves the command thread; the other entries run there one at a time in
 * arrival order, so an edit sent before a listing is finished when that listing starts.
 */
#include "browse/catalog_navigation.h"
#include "browse/location_addresses.h"
#include "browse/location_tree.h"
#include "browse/manual_locations.h"
#include "shell/command.h"

namespace lumora::shell {

void register_place_commands(CommandTable& table) {
  table.add_async("catalog_navigation", handler(&browse::catalog_navigation, state()), Pool::Blocking);
  table.add_sync("list_location_buckets", handler(&browse::list_location_buckets, state()));

  table.add_sync("list_manual_locations", handler(&browse::list_manual_locations, state()));
  table.add_sync("create_manual_location",
                 handler(&browse::create_manual_location, state(), arg<std::string>("name")));
  table.add_sync("rename_manual_location",
                 handler(&browse::rename_manual_location, state(), arg<std::string>("previous"),
                         arg<std::string>("replacement")));
  table.add_sync("hide_manual_location",
                 handler(&browse::hide_manual_location, state(), arg<std::string>("name")));
  table.add_sync("set_manual_location_pinned", handler(&browse::set_manual_location_pinned, state(),
                                                       arg<std::string>("name"), arg<bool>("pinned")));

  table.add_sync("set_asset_location_address",
                 handler(&browse::set_asset_location_address, state(), arg<std::int64_t>("assetId"),
                         arg<std::string>("address")));
  // Takes one address for a whole list of assets; the key is assetIds here, assetId above.
  table.add_sync("set_asset_location_addresses",
                 handler(&browse::set_asset_location_addresses, state(),
                         arg<std::vector<std::int64_t>>("assetIds"), arg<std::string>("address")));
  table.add_sync("set_asset_manual_location",
                 handler(&browse::set_asset_manual_location, state(),
                         arg<std::vector<std::int64_t>>("assetIds"), arg<std::string>("location")));
}

}  // namespace lumora::shell
