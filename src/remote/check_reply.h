// The server check script's reply, as the check reads it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumora::remote::remote_video_export {

// What the check proved of one server, keys in this order.
struct ServerCheck {
  std::string hostname;
  std::string ffmpeg;
  std::string ffprobe;
  std::vector<std::string> mappings;  // "OK" or the server's sentence, one per mapping
  std::optional<std::string> analysis;
};
void to_json(Json& out, const ServerCheck& check);

// The first line "LMSERVERCHECK1", three base64 lines (host name, ffmpeg, ffprobe) and one line per
// mapping; a line may end in a carriage return. The host name comes back trimmed.
Result<ServerCheck> read_check_reply(std::string_view reply, std::size_t mapping_count);

}  // namespace lumora::remote::remote_video_export
