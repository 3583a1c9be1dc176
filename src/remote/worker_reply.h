// What the file-server worker answered, as the requester reads it.
#pragma once

#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace lumora::remote::remote_editor {

// The worker's answer: the "ok" value (null included), or the German message for an "error" (with
// the member's JSON text), a reply that is not one JSON value, or one with neither member.
Result<Json> read_reply(std::string_view stdout_bytes);

}  // namespace lumora::remote::remote_editor
