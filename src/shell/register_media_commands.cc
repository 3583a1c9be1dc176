/*
 * Registers the commands for ffmpeg and its components, playable paths, technical metadata,
 * analysis and the background preparation for the editor. Those that may start a child process are
 * asynchronous on the blocking pool. The short ones, such as status, control and cancelling, use
 * add_sync with no pool named.
 */
#include "media/child_processes.h"
#include "media/media_analysis.h"
#include "media/media_tools.h"
#include "media/playback.h"
#include "media/technical_metadata.h"
#include "shell/command.h"

namespace lumora::shell {

namespace {

// Plain Json leaves no way to report a failure, whereas require_ffmpeg_now can return an error
// through its Result.
Json missing_media_components_now() { return media::missing_media_components(); }
Result<Json> require_ffmpeg_now() { return media::require_ffmpeg(); }

}  // namespace

void register_media_commands(CommandTable& table) {
  // Tools start children and may wait seconds for them: all of them on the blocking pool.
  table.add_async("missing_media_components", handler(&missing_media_components_now), Pool::Blocking);
  table.add_async("require_ffmpeg", handler(&require_ffmpeg_now), Pool::Blocking);
  table.add_async("select_ffmpeg_folder", handler(&media::select_ffmpeg_folder, app()), Pool::Blocking);
  table.add_sync("open_ffmpeg_download", handler(&media::open_ffmpeg_download, app()));

  table.add_async("playable_audio_path",
                  handler(&media::playable_audio_path, state(), arg<std::int64_t>("assetId")),
                  Pool::Blocking);
  table.add_async("playable_video_path",
                  handler(&media::playable_video_path, state(), arg<std::int64_t>("assetId")),
                  Pool::Blocking);

  // Runs on the blocking pool, while the audio counterpart below is synchronous and takes no app.
  table.add_async("video_technical_metadata",
                  handler(&media::video_technical_metadata, app(), state(), arg<std::int64_t>("assetId")),
                  Pool::Blocking);
  table.add_sync("audio_technical_metadata",
                 handler(&media::audio_technical_metadata, state(), arg<std::int64_t>("assetId")));
  table.add_sync("update_audio_duration",
                 handler(&media::update_audio_duration, state(), arg<std::int64_t>("assetId"),
                         arg<double>("durationSeconds")));

  // The request id is the only link to the analysis being cancelled, so it must match the id that
  // analysis was started with.
  table.add_sync("cancel_media_analysis",
                 handler(&media::cancel_media_analysis, arg<std::string>("requestId")));

  // The preparation panel polls and steers the background preparation; each answers at once.
  table.add_sync("editor_preparation_status", handler(&media::editor_preparation_status));
  table.add_sync("editor_preparation_control",
                 handler(&media::editor_preparation_control, arg<std::string>("action")));
  // The only entry here that receives the calling window, next to its busy flag.
  table.add_sync("editor_preparation_activity",
                 handler(&media::editor_preparation_activity, window(), arg<bool>("busy")));
}

}  // namespace lumora::shell
