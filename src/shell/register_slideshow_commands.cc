#include "collections/slideshow_projects.h"
#include "shell/command.h"

namespace lumora::shell {

void register_slideshow_commands(CommandTable& table) {
  using Ids = std::vector<std::int64_t>;
  table.add_sync("slideshow_project_exists",
                 handler(&collections::slideshow_project_exists, state(), arg<std::int64_t>("collectionId")));
  table.add_sync("slideshow_active_asset_order", handler(&collections::slideshow_active_asset_order, state(),
                                                         arg<std::int64_t>("collectionId")));
  table.add_sync("set_slideshow_active_asset_order",
                 handler(&collections::set_slideshow_active_asset_order, state(),
                         arg<std::int64_t>("collectionId"), arg<Ids>("assetIds")));
  table.add_sync("slideshow_settings",
                 handler(&collections::slideshow_settings, state(), arg<std::int64_t>("collectionId")));
  table.add_sync("set_slideshow_settings",
                 handler(&collections::set_slideshow_settings, state(), arg<std::int64_t>("collectionId"),
                         arg<collections::SlideshowSettings>("settings")));
}

}  // namespace lumora::shell
