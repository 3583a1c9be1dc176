// Starting the user's applications through GIO: never a shell, paths handed over as file:// URIs, or
// after "--" to an executable of its own, so a file name can never be read as an option.
//
// An application is named by
// - the path of a .desktop file ("/usr/share/applications/org.gnome.eog.desktop"),
// - an absolute executable ("/opt/editor/bin/editor"),
// - a desktop id ("org.gnome.eog" or "org.gnome.eog.desktop"),
// - or the name of an installed entry ("Bildbetrachter"), compared exactly.
// "Vorschau" is looked up as "Vorschau", then as "Preview"; when neither names an entry, both mean
// the default application for image/jpeg.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lumora::platform {

// Opens the file with the default application for `content_type` ("text/plain"), or, when none is
// set, with the default handler of the file itself. Does not wait for the application. The error is
// GIO's text.
Status open_with_default_for_type(const std::string& path, std::string_view content_type);

// Starts the named application with the files, in the given order, without waiting for it.
// Failures: "Keine Dateien ausgewählt" for no paths, "Programm nicht gefunden: {name}", or
// "Öffnen fehlgeschlagen: {GIO's or the system's text}".
Status open_asset_paths_with(const std::vector<std::string>& paths, const std::string& app_name);

// Starts the named application without files (the same failures, but no paths are needed).
Status start_application(const std::string& app_name);

// What identifies an installed application: the canonical path of its .desktop file, or of the
// absolute executable it was named by. None when the name finds nothing.
std::optional<std::string> application_path(const std::string& app_name);

// The executable an application runs, as its canonical path: for a .desktop file the program of its
// Exec line (looked up on PATH), otherwise the path itself. Empty when it cannot be found.
std::string application_executable(const std::string& app_path);

// The desktop id of the first installed application whose id contains `name_part`, ignoring ASCII
// case ("whatsapp" finds "com.example.WhatsApp.desktop"); none when there is no such entry.
std::optional<std::string> find_application_id(std::string_view name_part);

// The desktop id of the default handler for a URI scheme ("https"); none when none is set.
std::optional<std::string> default_application_for_scheme(std::string_view scheme);

// Opens the URI with the application of that desktop id, without waiting for it. The error is GIO's
// text, or "Programm nicht gefunden: {id}".
Status open_uri_with_application(const std::string& uri, const std::string& desktop_id);

}  // namespace lumora::platform
