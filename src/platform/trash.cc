#include "platform/trash.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>

namespace lumora::platform {
namespace {

bool within(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

}  // namespace

std::optional<std::string> home_trash_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/Trash";
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.local/share/Trash";
  return std::nullopt;
}

bool is_in_user_trash(std::string_view path) {
  if (auto home = home_trash_folder(); home && within(path, *home)) return true;
  std::string uid = std::to_string(::getuid());
  for (std::string marker : {"/.Trash-" + uid + "/", "/.Trash/" + uid + "/"}) {
    auto at = path.find(marker);
    if (at != std::string_view::npos && at + marker.size() < path.size()) return true;
  }
  return false;
}

Status move_to_trash(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  gboolean moved = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (moved) return success();
  std::string text = error && error->message ? error->message : "";
  if (error) g_error_free(error);
  return Error(text);
}

}  // namespace lumora::platform
