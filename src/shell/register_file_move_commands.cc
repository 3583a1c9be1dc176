/*
 * Registers renaming and moving of files. Three commands identify files by asset id or by a list
 * of moves and go in through add_sync, while the resolved move runs on the blocking pool and
 * accepts an asset id, a source path or both.
 */
#include "editing/file_moves.h"
#include "shell/command.h"

namespace lumora::shell {

void register_file_move_commands(CommandTable& table) {
  table.add_sync("rename_asset_file", handler(&editing::rename_asset_file, state(), arg<std::int64_t>("id"),
                                              arg<std::string>("name").nul_refused_by_command()));
  table.add_sync("move_asset_files", handler(&editing::move_asset_files, state(),
                                             arg<std::vector<import::AssetFileMove>>("moves")));
  // One target folder serves the whole list. Use move_asset_files when each file needs its own
  // entry.
  table.add_sync("move_assets_to_folder",
                 handler(&editing::move_assets_to_folder, state(), arg<std::vector<std::int64_t>>("assetIds"),
                         arg<std::string>("targetFolder")));
  // Moving and recording wait on the disk and on the catalogue.
  table.add_async(
      "move_file_to_folder_resolved",
      handler(&editing::move_file_to_folder_resolved, state(), arg<std::optional<std::int64_t>>("assetId"),
              arg<std::optional<std::string>>("sourcePath"), arg<std::string>("targetFolder"),
              arg<std::string>("action")),
      Pool::Blocking);
}

}  // namespace lumora::shell
