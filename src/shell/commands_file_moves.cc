#include "editing/file_moves.h"
#include "shell/command.h"

namespace lumora::shell {

void register_file_move_commands(CommandTable& table) {
  // Moving and recording wait on the disk and on the catalogue.
  table.add_async(
      "move_file_to_folder_resolved",
      handler(&editing::move_file_to_folder_resolved, state(), arg<std::optional<std::int64_t>>("assetId"),
              arg<std::optional<std::string>>("sourcePath"), arg<std::string>("targetFolder"),
              arg<std::string>("action")),
      Pool::Blocking);
}

}  // namespace lumora::shell
