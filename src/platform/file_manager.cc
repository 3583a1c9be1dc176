#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>

namespace lumora::platform {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

bool show_items_over_dbus(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    take_error(error, "");
    return false;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    take_error(error, "");
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

Status FileManagerRevealer::reveal(const std::string& path) {
  GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return Error("Ungültiger Pfad: " + path);
  if (show_items_over_dbus(uri.get())) return success();
  GText folder(g_path_get_dirname(path.c_str()));
  GText folder_uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  if (!folder_uri) return Error("Ungültiger Pfad: " + path);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &error)) return success();
  return Error(take_error(error, "Dateimanager konnte nicht geöffnet werden"));
}

}  // namespace lumora::platform
