#include "shell/command.h"
#include "video_edit/cut_plan.h"
#include "video_edit/filmstrip.h"
#include "video_edit/frame_step.h"
#include "video_edit/keyframes.h"
#include "video_edit/preparation.h"
#include "video_edit/region_export.h"
#include "video_edit/snapshot.h"

namespace lumora::shell {

void register_video_edit_commands(CommandTable& table) {
  // Each may run ffprobe (the first two over every packet of the video) or ffmpeg, a snapshot writes and
  // catalogues an image: on the blocking pool.
  table.add_async("video_keyframes",
                  handler(&video_edit::video_keyframes, state(), arg<std::int64_t>("assetId"),
                          arg<std::optional<std::string>>("requestId")),
                  Pool::Blocking);
  table.add_async("video_cut_plan",
                  handler(&video_edit::video_cut_plan, state(), arg<std::int64_t>("assetId"),
                          arg<std::vector<audio_edit::AudioRegion>>("regions"), arg<bool>("reencode")),
                  Pool::Blocking);
  table.add_async("video_step_time",
                  handler(&video_edit::video_step_time, state(), arg<std::int64_t>("assetId"),
                          arg<double>("time"), arg<std::int64_t>("direction")),
                  Pool::Blocking);
  table.add_async("video_frame_rate",
                  handler(&video_edit::video_frame_rate, state(), arg<std::int64_t>("id")), Pool::Blocking);
  table.add_async("save_video_frame",
                  handler(&video_edit::save_video_frame, app(), state(), arg<std::int64_t>("id"),
                          arg<std::string>("imageBase64"), arg<std::string>("snapshotFormat"),
                          arg<std::uint64_t>("frameNumber")),
                  Pool::Blocking);
  // Writes a file per region with ffmpeg, a re-encode for hours: on the blocking pool, cancelled by
  // cancel_media_analysis with the job id.
  table.add_async("export_video_regions",
                  handler(&video_edit::export_video_regions_command, app(), state(),
                          arg<std::int64_t>("assetId"), arg<std::vector<audio_edit::AudioRegion>>("regions"),
                          arg<std::string>("jobId"), arg<bool>("reencode"), arg<std::string>("quality"),
                          arg<std::optional<std::string>>("encodingCommand")),
                  Pool::Blocking);
  // Queues the files and starts the worker thread; reads the catalogue and writes the run's list.
  table.add_async(
      "prepare_editor_data",
      handler(&video_edit::prepare_editor_data, state(), arg<std::vector<std::int64_t>>("assetIds")),
      Pool::Blocking);
  table.add_async(
      "video_filmstrip",
      handler(&video_edit::video_filmstrip, state(), arg<std::int64_t>("assetId"), arg<double>("start"),
              arg<double>("end"), arg<std::optional<std::vector<double>>>("times")),
      Pool::Blocking);
}

}  // namespace lumora::shell
