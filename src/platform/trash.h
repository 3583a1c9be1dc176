// Where the user's trash lies (the freedesktop Trash): the home trash below $XDG_DATA_HOME (default
// ~/.local/share) and the per-user trash folders at the top of other mounts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumora::platform {

// "$XDG_DATA_HOME/Trash", or "$HOME/.local/share/Trash"; nothing when neither variable is set.
std::optional<std::string> home_trash_folder();

// True when the path lies inside the home trash, or inside a ".Trash-<uid>" or ".Trash/<uid>" folder
// of this user on another mount. Reads only the environment.
bool is_in_user_trash(std::string_view path);

}  // namespace lumora::platform
