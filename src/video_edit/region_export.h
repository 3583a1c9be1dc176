// Exporting the marked regions of a video, each into a file of its own beside it: planned as the cut
// editor shows them, written one after another (locally, or for a copy in a folder mapped to a file
// server, on that server), catalogued after the source with a preview, progress after each file and a
// timing record of the whole job.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_edit/region_export.h"
#include "audio_edit/regions.h"
#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::video_edit {

// ---- the file-server side of a copy export --------------------------------------------------------

// What a server sends back for a region it cut: the preview picture and its probe of the new file.
struct PreparedClip {
  std::string preview_jpeg;
  Json probe;
};

// The export of one source on its file server.
class RemoteExportJob {
 public:
  virtual ~RemoteExportJob() = default;
  // Cuts start … end of the source into `output` (which the server sees in the mapped folder).
  virtual Result<PreparedClip> write(const std::string& source, const std::string& output, double start,
                                     double end) = 0;
};

// Finds the server job for a source, if its folder is mapped to a server.
class RemoteVideoExport {
 public:
  virtual ~RemoteVideoExport() = default;
  // No job (empty) for a local export, or the settings' error.
  virtual Result<std::shared_ptr<RemoteExportJob>> load(const std::string& settings_path,
                                                        const std::string& source) = 0;
};

// The one in use: until file servers are set up, one that finds no server. Tests replace it; an empty
// pointer puts the default back.
std::shared_ptr<RemoteVideoExport> remote_video_export();
void set_remote_video_export(std::shared_ptr<RemoteVideoExport> remote);

// Width and height of the first video stream of a probe ({"streams": [...]}) when both are above 0.
std::optional<std::pair<std::int64_t, std::int64_t>> probe_stream_size(const Json& probe);

// ---- the job ----------------------------------------------------------------------------------------

// "{stem}.{N:02}_B{region:02}.{ext}" beside the source: its extension lower-cased, "mp4" when
// re-encoding.
std::string video_export_path(const std::string& source, std::uint64_t number, std::uint64_t region,
                              bool reencode);

// Records the new file after its source: the row, its preview (the server's picture, else rendered
// from the file, 640 px), the source's fields, its place in the source's collections. `recorded`
// receives where it was recorded, for the media scope.
Result<GeneratedOutput> register_clip_with_prepared(db::Connection& db, const CatalogState& state,
                                                    std::int64_t source_id, const std::string& path,
                                                    const std::optional<PreparedClip>& prepared,
                                                    audio_edit::RecordedOutput* recorded = nullptr);

struct VideoExportRequest {
  std::int64_t asset_id = 0;
  std::vector<audio_edit::AudioRegion> regions;
  std::string job_id;
  bool reencode = false;
  std::string quality;
  std::optional<std::string> encoding_command;
};

// The command. Fails as a whole up to the reservation; afterwards a failing region ends the job with
// the files so far and "Bereich {n}: {text} · Fertige Datei ggf. über Ordneraktualisierung einlesen.".
// cancel_media_analysis with the job id stops a local region's ffmpeg at once and the job before its
// next region; the regions done stay.
Result<audio_edit::RegionExportResult> export_video_regions(runtime::Runtime& app, const CatalogState& state,
                                                            const VideoExportRequest& request);

// The command as the table calls it, with the arguments one by one.
Result<audio_edit::RegionExportResult> export_video_regions_command(
    runtime::Runtime& app, const CatalogState& state, std::int64_t asset_id,
    std::vector<audio_edit::AudioRegion> regions, std::string job_id, bool reencode, std::string quality,
    std::optional<std::string> encoding_command);

}  // namespace lumora::video_edit
