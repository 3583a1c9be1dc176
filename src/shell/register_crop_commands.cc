#include "editing/crop.h"
#include "shell/command.h"

namespace lumora::shell {

void register_crop_commands(CommandTable& table) {
  // Decoding, turning and writing a whole picture takes seconds: off the command thread.
  table.add_sync(
      "crop_asset",
      handler(&editing::crop_asset, app(), state(), arg<std::int64_t>("assetId"), arg<std::int32_t>("cropX"),
              arg<std::int32_t>("cropY"), arg<std::uint32_t>("cropWidth"), arg<std::uint32_t>("cropHeight"),
              arg<std::uint32_t>("outputWidth"), arg<std::uint32_t>("outputHeight"), arg<double>("cropZoom"),
              arg<double>("cropOffsetX"), arg<double>("cropOffsetY"), arg<double>("cropRotation"),
              arg<std::optional<bool>>("fixedOutput")),
      Pool::Blocking);
}

}  // namespace lumora::shell
