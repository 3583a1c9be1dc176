/*
 * Registers the commands for places: navigation and location lists, manual locations, addresses
 * set on assets, place lookup, and the backfill of missing addresses. Most work on the catalogue
 * and use add_sync, while navigation and lookup run on the blocking pool. The backfill outlives
 * its command, so its wrapper swaps the borrowed state for a shared handle before starting it.
 */
#include "browse/address_backfill.h"
#include "browse/catalog_navigation.h"
#include "browse/location_addresses.h"
#include "browse/location_tree.h"
#include "browse/manual_locations.h"
#include "browse/place_lookup.h"
#include "shell/command.h"

namespace lumora::shell {
namespace {

// The job keeps the state alive after the command has answered, so it takes the shared record.
Status start_address_backfill_now(runtime::Runtime& app, CatalogState& state) {
  // The handle shares ownership, which the reference received by this command does not.
  auto shared = app.try_state<CatalogState>();
  // Stops when the runtime has no catalogue state or holds another one than this command was
  // given, so the backfill cannot start on the wrong catalogue.
  if (!shared || shared.get() != &state)
    return Error(Call::missing_state_message("state", "start_location_address_backfill"));
  // Ownership passes to the job here, and the handle is empty afterwards.
  return browse::start_location_address_backfill(app, std::move(shared));
}

}  // namespace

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
  // Gives one address to the whole list of assets. The entry above takes a single asset.
  table.add_sync("set_asset_location_addresses",
                 handler(&browse::set_asset_location_addresses, state(),
                         arg<std::vector<std::int64_t>>("assetIds"), arg<std::string>("address")));
  table.add_sync("set_asset_manual_location",
                 handler(&browse::set_asset_manual_location, state(),
                         arg<std::vector<std::int64_t>>("assetIds"), arg<std::string>("location")));

  // The query is required, but latitude and longitude are separate optionals, so the function can
  // receive both, one or neither.
  table.add_async("resolve_location",
                  handler(&browse::resolve_location, arg<std::string>("query"),
                          arg<std::optional<double>>("latitude"), arg<std::optional<double>>("longitude")),
                  Pool::Blocking);
  table.add_sync("open_map_coordinates", handler(&browse::open_map_coordinates, app(),
                                                 arg<double>("latitude"), arg<double>("longitude")));
  // Asynchronous without a named pool, unlike the other async commands here. The wrapper only
  // checks the state and starts the job, and its sources are in the order app, state.
  table.add_async("start_location_address_backfill", handler(&start_address_backfill_now, app(), state()));
  table.add_sync("missing_location_address_count", handler(&browse::missing_location_address_count, state()));
  table.add_sync("unnamed_place_status", handler(&browse::unnamed_place_status, state()));
}

}  // namespace lumora::shell
