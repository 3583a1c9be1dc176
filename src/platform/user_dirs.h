// The user's base folders as the freedesktop base-directory and user-dirs conventions name them,
// read from the environment on every call (tests point the variables at a temporary folder).
#pragma once

#include <optional>
#include <string>

namespace lumora::platform {

struct UserDirs {
  std::string home;                        // $HOME; empty when unset
  std::string data_home;                   // $XDG_DATA_HOME or ~/.local/share
  std::string config_home;                 // $XDG_CONFIG_HOME or ~/.config
  std::string cache_home;                  // $XDG_CACHE_HOME or ~/.cache
  std::optional<std::string> runtime_dir;  // $XDG_RUNTIME_DIR when set and absolute
  std::optional<std::string> desktop;      // XDG_DESKTOP_DIR of user-dirs.dirs, else ~/Desktop
  std::optional<std::string> music;        // XDG_MUSIC_DIR of user-dirs.dirs, else ~/Music
};

// A relative XDG variable is ignored, as the convention says. Folders that depend on an unset HOME
// stay empty.
UserDirs user_dirs_from_environment();

// The folder for a temporary file of this user: $XDG_RUNTIME_DIR when set, else $TMPDIR, else /tmp.
std::string user_temp_base();

}  // namespace lumora::platform
