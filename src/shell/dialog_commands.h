// The page's folder chooser: the system's folder dialog, started where the page asks when that is an
// existing folder.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::shell {

// The chosen folder as text (invalid UTF-8 replaced), or null when the dialog was cancelled. An
// `initial_directory` that is absent, empty, a file or missing leaves the dialog at its default place.
Result<Json> choose_folder(runtime::Runtime& app, const std::optional<std::string>& initial_directory);

}  // namespace lumora::shell
