/*
 * Builds the path of a shipped page, checks that a regular file is there, and turns the path into
 * a URI. A UriOpener registered with the runtime takes precedence; otherwise a GIO opener is made
 * for this one call.
 */
#include "media/help_page.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <memory>

#include "framework/runtime.h"

namespace lumora::media {

Status GioUriOpener::open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return success();
  // The message is copied out before the GError is freed, as it lives inside it. The fixed text
  // covers a failure that comes without an error object.
  std::string text = error && error->message ? error->message : "Öffnen fehlgeschlagen";
  if (error) g_error_free(error);
  return Error(text);
}

Status open_help_page(framework::Runtime& runtime, std::string_view page) {
  std::string path = runtime.paths().resource_dir + "/resources/" + std::string(page);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Error("HTML-Datei fehlt: " + path);
  }
  // The URI escapes every byte a file: URI cannot hold as it stands.
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr),
                                                &g_free);
  if (!uri) return Error("Ungültiger HTML-Pfad");
  if (auto opener = runtime.try_state<UriOpener>()) return opener->open_uri(uri.get());
  GioUriOpener gio;
  return gio.open_uri(uri.get());
}

}  // namespace lumora::media
