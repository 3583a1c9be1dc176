// The edit watch: catalogue files opened in another application come back by themselves. While the
// editor runs, the folder of every opened file is watched (without its subfolders); what the editor
// saves there is recorded, and new files join the collection the user was working in.
//
// An editor is an installed application as the launcher names it (a .desktop file or an absolute
// executable, see platform/launcher.h); it is followed by its process, found by its executable.
// Editors that hide their process (wrapper scripts that start another program and exit, sandboxed
// or single-instance applications that hand the file to a process started earlier) end the watch
// when that first process is gone, or after 30 s without seeing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::import {

// The canonical path of the application the name stands for: an absolute .desktop file or
// executable, or a desktop id or entry name ("Vorschau" also as "Preview", then the default image
// viewer). None when nothing is installed under that name.
std::optional<std::string> resolve_editor_app(const std::string& name);

// Whether the results are to be taken back: the editor's application path, none for a plain opening,
// or "Programm für die Rückübernahme nicht gefunden. …" when take-back is asked for and the
// application is not installed. Without `watch_outputs` only the upscalers are watched.
Result<std::optional<std::string>> requested_editor_path(const std::string& name,
                                                         std::optional<bool> watch_outputs);

// The editor's process id, 0 when it does not run (also for a path holding a NUL byte).
std::int64_t editor_pid(const std::string& app_path);

// The blocking body of the open-with commands: looks the assets' files up (each id once, in order;
// the first failure is the answer and nothing is opened), then opens them in the application,
// watching their folders when the results are to be taken back.
Status open_editor_paths(runtime::Runtime& app, CatalogState& state, const std::vector<std::int64_t>& ids,
                         const std::string& app_name, std::optional<bool> watch_outputs,
                         std::optional<std::int64_t> collection_id);

// Opens the files in the application and watches each of their folders for the editor's results.
// A folder already watched for the same application and collection is not watched twice.
Status open_editor(runtime::Runtime& app, CatalogState& state, const std::vector<std::string>& paths,
                   const std::string& app_name, const std::string& app_path,
                   std::optional<std::int64_t> collection_id);

// Ends every edit watch of the application; the number ended.
Result<std::uint64_t> stop_editor(const std::string& app_name);

// Ends every edit watch; stop_folder_watches calls it before the catalogue is switched.
void stop_editor_watches();

// The number of edit watches in the registry, finished ones included, and of those still watching
// (for tests).
std::size_t editor_watch_count();
std::size_t live_editor_watch_count();

}  // namespace lumora::import
