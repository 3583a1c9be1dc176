// Exporting the marked regions of a track, each into a file of its own beside it, catalogued as
// derived from it, with a progress event after each file and a timing record of the whole export.
// Also the result both region exports (audio and video) answer with, and their timing files.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_edit/regions.h"
#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"
#include "media/preview_cache.h"
#include "runtime/runtime.h"

namespace lumora::audio_edit {

// The files an export wrote and catalogued, in region order, and the text that stopped it.
struct RegionExportResult {
  std::vector<GeneratedOutput> outputs;
  std::optional<std::string> error;
};
// {"outputs", "error"}, in this order.
Json region_export_result(const RegionExportResult& result);
void to_json(Json& out, const RegionExportResult& result);

// Both region exports catalogue a written region on a thread of its own while the next region is
// written: both steps are mostly a tool run, and neither needs the other. Outcomes are handed on in
// region order. The next region is to be published only once the one before is catalogued (settle
// before publishing), so that a region whose cataloguing failed has no file after it.
class CataloguingInTurn {
 public:
  using Outcome = Result<GeneratedOutput>;
  CataloguingInTurn() = default;
  CataloguingInTurn(const CataloguingInTurn&) = delete;
  CataloguingInTurn& operator=(const CataloguingInTurn&) = delete;
  ~CataloguingInTurn();

  // Waits for the region being catalogued and hands its outcome to its `done`; false once a region
  // handed on has failed.
  bool settle();
  // Starts cataloguing the region just written (without a thread of its own, it runs when settled).
  // `done` takes the outcome and answers whether the region succeeded.
  void start(std::function<Outcome()> catalogue, std::function<bool(Outcome)> done);

 private:
  std::future<Outcome> made_;
  std::function<bool(Outcome)> done_;
  bool failed_ = false;
};

// The version written into the exports' timing files.
inline constexpr std::string_view kExportVersion = "9.4.10";

// Writes the record as `name` into the catalogue cache folder: two-space indentation, keys sorted at
// every depth, replacing an older file. A failure is ignored: the record only tells where time went.
void write_export_timing_file(const CatalogState& state, std::string_view name, const Json& record);

// The command: checks the regions against the measured duration, reserves one export number, then
// writes, catalogues and attaches the regions one after another. `job_id` labels the progress events
// and cancels the export through cancel_media_analysis. Fails as a whole only before the first
// region; a failing region ends the export with the files so far and the region's text.
Result<RegionExportResult> export_audio_regions(runtime::Runtime& app, const CatalogState& state,
                                                std::int64_t asset_id,
                                                const std::vector<AudioRegion>& regions,
                                                const std::string& job_id, bool reencode);

}  // namespace lumora::audio_edit

namespace lumora::audio_edit {

// The catalogued path of the asset when it is a sound file by its extension, else "Bitte eine
// Audiodatei wählen"; the catalogue's errors unchanged.
Result<std::string> audio_source_path(db::Connection& db, std::int64_t asset_id);

// A written output recorded in the catalogue: under the innermost source root holding it (or its
// folder as a new root), with the thumbnail job the recording asked for.
struct RecordedOutput {
  std::int64_t root_id = 0;
  bool new_root = false;
  std::optional<media::ThumbnailJob> thumbnail;
};
Result<RecordedOutput> record_output(db::Connection& db, const CatalogState& state, const std::string& path);

// Lets the page load the output, gives it the source's descriptive fields and puts it right after
// the source in every collection and slideshow that holds the source.
Status attach_output(runtime::Runtime& app, db::Connection& db, const RecordedOutput& recorded,
                     std::int64_t source_id, std::int64_t output_id, const std::string& path);

}  // namespace lumora::audio_edit
