/*
 * Turns an application name into something startable, then starts it through GIO or as a detached
 * process. Names go through resolve, which yields a Resolved holding either a desktop entry or an
 * executable path; launch acts on whichever is set, and application_path reports where it lives.
 * The functions for content types and URIs bypass resolve and ask GIO for a handler. No state is
 * kept between calls, so a lookup asks GIO anew.
 */
#include "platform/launcher.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cctype>
#include <memory>

#include "platform/files.h"
#include "platform/process.h"

namespace lumora::platform {
namespace {

// Takes ownership of the error: the message is copied before the free, so callers must not touch
// the pointer afterwards. The fallback covers a failure that set no error.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
using AppInfo = std::unique_ptr<GAppInfo, GObjectUnref>;

std::string not_found(const std::string& name) { return "Programm nicht gefunden: " + name; }

// The suffix is added only when missing, since GIO looks ids up by their full file name. The
// result is null when there is no such entry.
AppInfo by_desktop_id(const std::string& id) {
  std::string with_suffix = id.ends_with(".desktop") ? id : id + ".desktop";
  return AppInfo(G_APP_INFO(g_desktop_app_info_new(with_suffix.c_str())));
}

// Matches the short or the display name, case included; when several entries share a name, the
// first one listed wins.
AppInfo by_display_name(const std::string& name) {
  GList* all = g_app_info_get_all();
  AppInfo found;
  for (GList* it = all; it && !found; it = it->next) {
    auto* info = G_APP_INFO(it->data);
    const char* n = g_app_info_get_name(info);
    const char* d = g_app_info_get_display_name(info);
    // The extra reference keeps the match alive when the list drops its own references below.
    if ((n && name == n) || (d && name == d)) found.reset(G_APP_INFO(g_object_ref(info)));
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

// What a name stands for: an entry GIO can launch, or an executable we start ourselves.
struct Resolved {
  // Null means launch runs `executable` instead; resolve_one fills exactly one of the two.
  AppInfo info;
  std::string executable;  // set for an absolute executable
};

// The order settles ambiguous names: an absolute path is judged by its file alone and never falls
// through to the name lookups, and a desktop id wins over a display name of the same spelling.
std::optional<Resolved> resolve_one(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.front() == '/') {
    if (name.ends_with(".desktop")) {
      if (!is_regular_file(name)) return std::nullopt;
      AppInfo info(G_APP_INFO(g_desktop_app_info_new_from_filename(name.c_str())));
      if (!info) return std::nullopt;
      return Resolved{std::move(info), {}};
    }
    if (!is_regular_file(name) || ::access(name.c_str(), X_OK) != 0) return std::nullopt;
    return Resolved{nullptr, name};
  }
  // An id holds no slash. A relative path such as "bin/editor" therefore skips this step and can
  // match only as a display name, never as a file.
  if (name.find('/') == std::string::npos) {
    if (auto info = by_desktop_id(name)) return Resolved{std::move(info), {}};
  }
  if (auto info = by_display_name(name)) return Resolved{std::move(info), {}};
  return std::nullopt;
}

std::optional<Resolved> resolve(const std::string& name) {
  // The German and the English name of the image viewer; without an entry of either name, the
  // desktop's default viewer for photos.
  if (name == "Vorschau" || name == "Preview") {
    if (name == "Vorschau") {
      if (auto found = resolve_one("Vorschau")) return found;
    }
    if (auto found = resolve_one("Preview")) return found;
    if (AppInfo info{g_app_info_get_default_for_type("image/jpeg", FALSE)})
      return Resolved{std::move(info), {}};
    return std::nullopt;
  }
  return resolve_one(name);
}

// Success means the program was started, not that it opened the files; nothing here waits for its
// exit.
Status launch(Resolved& resolved, const std::vector<std::string>& paths) {
  if (!resolved.info) {
    Command command(resolved.executable);
    command.arg("--");
    command.add_args(paths);
    auto pid = spawn_detached(command);
    if (!pid) return Error("Öffnen fehlgeschlagen: " + pid.error_message());
    return success();
  }
  GList* uris = nullptr;
  // Prepending takes constant time, so the paths are walked backwards to keep the caller's order:
  // for a, b the list is first b, then a, b.
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    // Fails for a path that is not absolute. One bad path frees the URIs built so far and starts
    // nothing.
    gchar* uri = g_filename_to_uri(it->c_str(), nullptr, nullptr);
    if (!uri) {
      g_list_free_full(uris, g_free);
      return Error("Öffnen fehlgeschlagen: Ungültiger Pfad " + *it);
    }
    uris = g_list_prepend(uris, uri);
  }
  GError* error = nullptr;
  // GLib starts the program through an intermediate process: it is not our child, does not end with
  // us and leaves no zombie behind.
  gboolean ok = g_app_info_launch_uris(resolved.info.get(), uris, nullptr, &error);
  g_list_free_full(uris, g_free);
  if (!ok) return Error("Öffnen fehlgeschlagen: " + take_error(error, "unbekannter Fehler"));
  return success();
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

Status open_with_default_for_type(const std::string& path, std::string_view content_type) {
  GFile* file = g_file_new_for_path(path.c_str());
  GError* error = nullptr;
  bool launched = false;
  if (GAppInfo* app = g_app_info_get_default_for_type(std::string(content_type).c_str(), FALSE)) {
    // This one-element list lives on the stack and borrows `file`: it must not be freed as a list,
    // and `file` is released only after the launch.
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

Status open_asset_paths_with(const std::vector<std::string>& paths, const std::string& app_name) {
  if (paths.empty()) return Error("Keine Dateien ausgewählt");
  auto resolved = resolve(app_name);
  if (!resolved) return Error(not_found(app_name));
  return launch(*resolved, paths);
}

Status start_application(const std::string& app_name) {
  auto resolved = resolve(app_name);
  if (!resolved) return Error(not_found(app_name));
  return launch(*resolved, {});
}

std::optional<std::string> application_path(const std::string& app_name) {
  auto resolved = resolve(app_name);
  if (!resolved) return std::nullopt;
  std::string path = resolved->executable;
  if (resolved->info && G_IS_DESKTOP_APP_INFO(resolved->info.get())) {
    const char* file = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(resolved->info.get()));
    if (file) path = file;
  }
  if (path.empty()) return std::nullopt;
  std::string real = resolved_path(path);
  if (real.empty()) return std::nullopt;
  return real;
}

std::string application_executable(const std::string& app_path) {
  std::string program = app_path;
  if (app_path.ends_with(".desktop")) {
    AppInfo info(G_APP_INFO(g_desktop_app_info_new_from_filename(app_path.c_str())));
    if (!info) return {};
    const char* exe = g_app_info_get_executable(info.get());
    if (!exe || !*exe) return {};
    program = exe;
  }
  // A bare program such as "eog" from an Exec line needs a PATH search; one with a slash goes
  // straight to resolved_path.
  if (program.find('/') == std::string::npos) {
    std::unique_ptr<gchar, decltype(&g_free)> found(g_find_program_in_path(program.c_str()), &g_free);
    if (!found) return {};
    program = found.get();
  }
  return resolved_path(program);
}

std::optional<std::string> find_application_id(std::string_view name_part) {
  std::string needle = lower_ascii(name_part);
  GList* all = g_app_info_get_all();
  std::optional<std::string> found;
  for (GList* it = all; it && !found; it = it->next) {
    const char* id = g_app_info_get_id(G_APP_INFO(it->data));
    // `found` copies the id, which belongs to an entry that the list releases below.
    if (id && lower_ascii(id).find(needle) != std::string::npos) found = id;
  }
  g_list_free_full(all, g_object_unref);
  return found;
}

std::optional<std::string> default_application_for_scheme(std::string_view scheme) {
  AppInfo info(g_app_info_get_default_for_uri_scheme(std::string(scheme).c_str()));
  if (!info) return std::nullopt;
  const char* id = g_app_info_get_id(info.get());
  if (!id || !*id) return std::nullopt;
  return std::string(id);
}

Status open_uri_with_application(const std::string& uri, const std::string& desktop_id) {
  AppInfo info = by_desktop_id(desktop_id);
  if (!info) return Error(not_found(desktop_id));
  // The node lives on the stack and borrows the text of `uri`; the const_cast only satisfies the
  // untyped list, as GIO does not modify it.
  GList uris{const_cast<gchar*>(uri.c_str()), nullptr, nullptr};
  GError* error = nullptr;
  if (g_app_info_launch_uris(info.get(), &uris, nullptr, &error)) return success();
  return Error(take_error(error, "Öffnen fehlgeschlagen"));
}

}  // namespace lumora::platform
