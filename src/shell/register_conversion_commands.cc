#include "editing/mp4_conversion.h"
#include "media/video_conversion.h"
#include "shell/command.h"

namespace lumora::shell {

void register_conversion_commands(CommandTable& table) {
  table.add_sync("validate_video_encoding_command",
                 handler(&media::validate_video_encoding_command, arg<std::string>("command")));
  table.add_sync("cancel_media_conversion",
                 handler(&media::cancel_media_conversion, arg<std::string>("requestId")));
  // The encode takes as long as the video: on the blocking pool, cancelled by its request id.
  table.add_async("convert_video_to_mp4",
                  handler(&editing::convert_video_to_mp4, app(), state(), arg<std::int64_t>("assetId"),
                          arg<std::string>("quality"), arg<std::optional<std::string>>("encodingCommand"),
                          arg<std::optional<std::string>>("requestId")),
                  Pool::Blocking);
}

}  // namespace lumora::shell
