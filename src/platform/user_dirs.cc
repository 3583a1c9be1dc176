/*
 * Works out the user's folders from environment variables and from the user-dirs.dirs file in the
 * config folder. Values build on each other: HOME comes first, the base folders fall back to it,
 * and the config folder then locates the file that names the desktop and music folders. Nothing is
 * cached, created or checked for existence.
 */
#include "platform/user_dirs.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace lumora::platform {
namespace {

// Unset, empty and relative values all count as missing.
std::optional<std::string> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value && value[0] == '/') return std::string(value);
  return std::nullopt;
}

// With HOME "/home/a" and XDG_CONFIG_HOME unset or relative, ".config" gives "/home/a/.config". An
// empty result means that neither source was usable.
std::string base_folder(const char* variable, const std::string& home, std::string_view below_home) {
  if (auto v = absolute_env(variable)) return *v;
  if (home.empty()) return {};
  return home + "/" + std::string(below_home);
}

// XDG_DESKTOP_DIR="$HOME/Schreibtisch" in user-dirs.dirs: only "$HOME/..." or an absolute path count.
std::optional<std::string> from_user_dirs(const std::string& config_home, const std::string& home,
                                          std::string_view key) {
  if (config_home.empty()) return std::nullopt;
  std::ifstream in(config_home + "/user-dirs.dirs");
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    std::string_view l(line);
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    // The equals sign must follow the key at once, so a longer key that merely begins the same is
    // passed over, as is a line starting with "#".
    if (!l.starts_with(key) || !l.substr(key.size()).starts_with('=')) continue;
    l.remove_prefix(key.size() + 1);
    if (l.size() < 2 || l.front() != '"') continue;
    auto end = l.find('"', 1);
    if (end == std::string_view::npos) continue;
    std::string_view value = l.substr(1, end - 1);
    std::string path;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) {
        path += value[++i];
      } else {
        path += value[i];
      }
    }
    // "$HOME/Musik" with home "/home/a" keeps "/Musik" from the fifth character on and becomes
    // "/home/a/Musik".
    if (path.starts_with("$HOME")) {
      if (home.empty()) continue;
      path = home + path.substr(5);
    }
    if (!path.starts_with("/")) continue;
    // No break here: the last usable line wins, and an unusable later line leaves the earlier
    // value in place.
    found = path;
  }
  return found;
}

}  // namespace

UserDirs user_dirs_from_environment() {
  UserDirs dirs;
  if (const char* home = std::getenv("HOME"); home && home[0]) dirs.home = home;
  dirs.data_home = base_folder("XDG_DATA_HOME", dirs.home, ".local/share");
  dirs.config_home = base_folder("XDG_CONFIG_HOME", dirs.home, ".config");
  dirs.cache_home = base_folder("XDG_CACHE_HOME", dirs.home, ".cache");
  dirs.runtime_dir = absolute_env("XDG_RUNTIME_DIR");
  // Needs config_home and home filled in above; a missing file simply yields nothing, and the
  // default below home applies.
  dirs.desktop = from_user_dirs(dirs.config_home, dirs.home, "XDG_DESKTOP_DIR");
  if (!dirs.desktop && !dirs.home.empty()) dirs.desktop = dirs.home + "/Desktop";
  dirs.music = from_user_dirs(dirs.config_home, dirs.home, "XDG_MUSIC_DIR");
  if (!dirs.music && !dirs.home.empty()) dirs.music = dirs.home + "/Music";
  return dirs;
}

// A relative TMPDIR is passed over just like an unset one.
std::string user_temp_base() {
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime;
  if (auto tmp = absolute_env("TMPDIR")) return *tmp;
  return "/tmp";
}

}  // namespace lumora::platform
