#include "platform/launcher.h"

#include <gio/gio.h>

#include <memory>

namespace lumora::platform {
namespace {

std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

}  // namespace

Status open_with_default_for_type(const std::string& path, std::string_view content_type) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  bool launched = false;
  if (GAppInfo* app = g_app_info_get_default_for_type(std::string(content_type).c_str(), FALSE)) {
    GList files{file, nullptr, nullptr};
    launched = g_app_info_launch(app, &files, nullptr, &error);
    g_object_unref(app);
  } else {
    char* uri = g_file_get_uri(file);
    launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
  }
  g_object_unref(file);
  if (launched) return success();
  return Error(take_error(error, "Die Anwendung konnte nicht gestartet werden."));
}

}  // namespace lumora::platform
