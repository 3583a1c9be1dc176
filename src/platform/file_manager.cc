/*
 * Turns a path into a file: URI, offers it to the file manager over D-Bus and, when that call
 * fails for whatever reason, launches the desktop's default handler on the folder. Both public
 * methods take this route and differ in the D-Bus method and in which folder is opened. GLib
 * results are held for one call at a time: URIs by a unique_ptr, errors by take_error, the bus
 * reference by call_file_manager.
 */
#include "platform/file_manager.h"

#include <gio/gio.h>

#include <memory>

namespace lumora::platform {
namespace {

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFree>;

// Takes ownership of the error: its text is copied before g_error_free releases it. A null error
// gives the fallback.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

GDBusConnection* connect(const std::optional<std::string>& address) {
  GError* error = nullptr;
  GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                       address->c_str(),
                                       GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                       nullptr, nullptr, &error)
                                 : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // The text is dropped, since the caller goes on to the folder opener; the call is here to free
  // the error.
  if (!bus) take_error(error, "");
  return bus;
}

// ShowItems or ShowFolders with one URI; false when no file manager answers.
bool call_file_manager(const std::optional<std::string>& address, const char* method,
                       const std::string& uri) {
  GDBusConnection* bus = connect(address);
  if (!bus) return false;
  const gchar* uris[] = {uri.c_str(), nullptr};
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      method, g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  // Both ways of connecting hand out a reference, the shared session bus included, so it is given
  // back here whatever the outcome.
  g_object_unref(bus);
  if (!reply) {
    take_error(error, "");
    return false;
  }
  g_variant_unref(reply);
  return true;
}

Status open_folder_with_default(const std::string& folder, const std::string& shown_path) {
  GText folder_uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
  if (!folder_uri) return Error("Ungültiger Pfad: " + shown_path);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(folder_uri.get(), nullptr, &error)) return success();
  return Error(take_error(error, "Dateimanager konnte nicht geöffnet werden"));
}

}  // namespace

Status FileManagerRevealer::reveal(const std::string& path) {
  GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return Error("Ungültiger Pfad: " + path);
  if (call_file_manager(bus_address_, "ShowItems", uri.get())) return success();
  GText folder(g_path_get_dirname(path.c_str()));
  // The original path goes along so that an invalid-path error names the file asked for and not
  // its folder.
  return open_folder_with_default(folder.get(), path);
}

Status FileManagerRevealer::show_folder(const std::string& path) {
  GText uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return Error("Ungültiger Pfad: " + path);
  if (call_file_manager(bus_address_, "ShowFolders", uri.get())) return success();
  return open_folder_with_default(path, path);
}

}  // namespace lumora::platform
