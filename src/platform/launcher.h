// Starting the user's applications through GIO: never a shell, paths handed over as file:// URIs.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::platform {

// Opens the file with the default application for `content_type` ("text/plain"), or, when none is
// set, with the default handler of the file itself. Does not wait for the application. The error is
// GIO's text.
Status open_with_default_for_type(const std::string& path, std::string_view content_type);

}  // namespace lumora::platform
