// Preparing editor data ahead of time: the command queues the selected sound and video files for one
// background worker, which fills each file's editor package (video information, waveform, 15
// filmstrip frames, cut points) at low priority, or hands the file to the file server whose drive
// holds it. Progress, pause and cancel go through the shared preparation state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "editor/file_server_seam.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::video_edit {

inline constexpr std::string_view kCurrentRunFileName = "current-run.json";

// Command: queues the ids' sound and video files (others are passed over) and starts the worker
// unless it runs; the status record as it stands afterwards.
Result<Json> prepare_editor_data(const CatalogState& state, std::vector<std::int64_t> asset_ids);

// The body of the worker thread: prepares queued sources one after another until none is left.
void preparation_worker();

// The path on the server of a local path under one of the server's drive mappings (the deepest
// local folder wins, the later of equally deep ones), or nothing outside all of them.
std::optional<std::string> map_server_path(const std::vector<editor::DriveMapping>& mappings,
                                           const std::string& local_path);

// Called with the stored percent after every change the worker makes; for tests. Empty removes it.
void set_preparation_percent_observer(std::function<void(std::uint8_t percent)> observer);

}  // namespace lumora::video_edit
