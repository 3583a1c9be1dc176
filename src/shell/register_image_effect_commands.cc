/*
 * Registers scaling, sharpening and the discarding of intermediate results. All three keep the
 * synchronous kind but name the blocking pool, so the kind of a command and the place where it
 * runs are separate choices.
 */
#include "editing/effect_intermediates.h"
#include "editing/image_effects.h"
#include "shell/command.h"

namespace lumora::shell {

void register_image_effect_commands(CommandTable& table) {
  // Decoding and writing a whole picture takes seconds: off the command thread.
  table.add_sync("scale_image_asset",
                 handler(&editing::scale_image_asset, app(), state(), arg<std::int64_t>("assetId"),
                         arg<std::uint32_t>("width"), arg<std::uint32_t>("height")),
                 Pool::Blocking);
  table.add_sync("sharpen_image_asset",
                 handler(&editing::sharpen_image_asset, app(), state(), arg<std::int64_t>("assetId"),
                         arg<std::string>("strength")),
                 Pool::Blocking);
  // The source and final assets are passed apart from the list, so the function can tell them from
  // the intermediates.
  table.add_sync(
      "discard_effect_intermediates",
      handler(&editing::discard_effect_intermediates, state(), arg<std::vector<std::int64_t>>("assetIds"),
              arg<std::int64_t>("sourceAssetId"), arg<std::int64_t>("finalAssetId")),
      Pool::Blocking);
}

}  // namespace lumora::shell
