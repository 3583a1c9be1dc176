#include "editor/cleanup.h"
#include "editor/package_check.h"
#include "editor/video_info.h"
#include "shell/command.h"

namespace lumora::shell {

void register_editor_commands(CommandTable& table) {
  // A first call runs ffprobe on the video: on the blocking pool.
  table.add_async("video_edit_info", handler(&editor::video_edit_info, state(), arg<std::int64_t>("assetId")),
                  Pool::Blocking);
  // Reads every package record and the required files of matching ones.
  table.add_async(
      "editor_data_availability",
      handler(&editor::editor_data_availability, state(), arg<std::vector<std::int64_t>>("assetIds")),
      Pool::Blocking);
  // Lists every package of the root, and asks each analysis file server.
  table.add_async(
      "analysis_cleanup",
      handler(&editor::commands::analysis_cleanup, arg<std::vector<std::string>>("keys"), state()),
      Pool::Blocking);
}

}  // namespace lumora::shell
