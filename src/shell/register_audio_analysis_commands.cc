#include "audio_analysis/audio_tags.h"
#include "audio_analysis/external_analysis.h"
#include "audio_analysis/text_track.h"
#include "shell/command.h"

namespace lumora::shell {

void register_audio_analysis_commands(CommandTable& table) {
  // Waits while the open dialog is shown.
  table.add_sync("import_external_audio_analysis",
                 handler(&audio_analysis::import_external_audio_analysis, app(), state()));
  table.add_sync("audio_analysis",
                 handler(&audio_analysis::audio_analysis, state(), arg<std::int64_t>("assetId")));
  table.add_sync("set_audio_metadata", handler(&audio_analysis::set_audio_metadata, state(),
                                               arg<std::vector<std::int64_t>>("assetIds"),
                                               arg<std::string>("field"), arg<std::string>("value")));
  // ffmpeg reads the whole file, which may lie on a slow share: off the command thread.
  table.add_sync("audio_text_track",
                 handler(&audio_analysis::audio_text_track, state(), arg<std::int64_t>("assetId")),
                 Pool::Blocking);
}

}  // namespace lumora::shell
