#include "editing/image_maps.h"
#include "shell/command.h"

namespace lumora::shell {

void register_image_map_commands(CommandTable& table) {
  // Decoding and writing whole pictures takes seconds: on the blocking pool.
  table.add_async(
      "generate_normal_maps",
      handler(&editing::generate_normal_maps, app(), state(), arg<std::vector<std::int64_t>>("assetIds")),
      Pool::Blocking);
  table.add_async(
      "generate_specular_maps",
      handler(&editing::generate_specular_maps, app(), state(), arg<std::vector<std::int64_t>>("assetIds")),
      Pool::Blocking);
}

}  // namespace lumora::shell
