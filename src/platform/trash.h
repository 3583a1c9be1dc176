// Where the user's trash lies (the freedesktop Trash): the home trash below $XDG_DATA_HOME (default
// ~/.local/share) and the per-user trash folders at the top of other mounts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumora::platform {

// "$XDG_DATA_HOME/Trash", or "$HOME/.local/share/Trash"; nothing when neither variable is set.
std::optional<std::string> home_trash_folder();

// True when the path lies inside the home trash, or inside a ".Trash-<uid>" or ".Trash/<uid>" folder
// of this user on another mount. Reads only the environment.
bool is_in_user_trash(std::string_view path);

// Moves the file or folder (a final symbolic link itself, not its target) to the freedesktop Trash
// through GIO: the home trash, or the trash folder at the top of the path's own mount. Nothing is
// ever deleted. The error is GIO's text.
Status move_to_trash(const std::string& path);

}  // namespace lumora::platform
