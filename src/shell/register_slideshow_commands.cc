/*
 * Binds the slideshow command names to functions in collections and states, for each, the injected
 * objects and the named arguments it is called with. The reads and writes of a collection's order
 * and settings, and the import, are synchronous commands; the export alone goes to the blocking
 * pool.
 */
#include "collections/slideshow_export.h"
#include "collections/slideshow_import.h"
#include "collections/slideshow_projects.h"
#include "shell/command.h"

namespace lumora::shell {

void register_slideshow_commands(CommandTable& table) {
  using Ids = std::vector<std::int64_t>;
  table.add_sync("slideshow_project_exists",
                 handler(&collections::slideshow_project_exists, state(), arg<std::int64_t>("collectionId")));
  table.add_sync("slideshow_active_asset_order", handler(&collections::slideshow_active_asset_order, state(),
                                                         arg<std::int64_t>("collectionId")));
  // Arguments follow the parameter order of the bound function, while the quoted names are the
  // keys a caller has to send, so the two can be changed independently.
  table.add_sync("set_slideshow_active_asset_order",
                 handler(&collections::set_slideshow_active_asset_order, state(),
                         arg<std::int64_t>("collectionId"), arg<Ids>("assetIds")));
  table.add_sync("slideshow_settings",
                 handler(&collections::slideshow_settings, state(), arg<std::int64_t>("collectionId")));
  table.add_sync("set_slideshow_settings",
                 handler(&collections::set_slideshow_settings, state(), arg<std::int64_t>("collectionId"),
                         arg<collections::SlideshowSettings>("settings")));
  // The export shows its save dialog from the blocking pool and then copies and renders for a while.
  table.add_async("export_collection_slideshow",
                  handler(&collections::export_collection_slideshow, app(), state(),
                          arg<std::int64_t>("nodeId"), arg<bool>("sync")),
                  Pool::Blocking);
  // Only the runtime and the state are passed on: the caller does not say what to import.
  table.add_sync("import_slideshow", handler(&collections::import_slideshow, app(), state()));
}

}  // namespace lumora::shell
