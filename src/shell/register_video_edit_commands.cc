#include "shell/command.h"
#include "video_edit/cut_plan.h"
#include "video_edit/keyframes.h"

namespace lumora::shell {

void register_video_edit_commands(CommandTable& table) {
  // Both may run ffprobe over every packet of the video: on the blocking pool.
  table.add_async("video_keyframes",
                  handler(&video_edit::video_keyframes, state(), arg<std::int64_t>("assetId"),
                          arg<std::optional<std::string>>("requestId")),
                  Pool::Blocking);
  table.add_async("video_cut_plan",
                  handler(&video_edit::video_cut_plan, state(), arg<std::int64_t>("assetId"),
                          arg<std::vector<audio_edit::AudioRegion>>("regions"), arg<bool>("reencode")),
                  Pool::Blocking);
}

}  // namespace lumora::shell
