/*
 * Registers the lookup that takes one asset id and returns a panorama's source assets.
 */
#include "imaging/panorama.h"
#include "shell/command.h"

namespace lumora::shell {

void register_panorama_commands(CommandTable& table) {
  table.add_sync("panorama_source_asset_ids",
                 handler(&imaging::panorama_source_asset_ids, state(), arg<std::int64_t>("id")));
}

}  // namespace lumora::shell
