/*
 * Exports regions one by one and catalogues each on the side while the next is being written.
 * CataloguingInTurn holds at most one region in work; settling it hands the outcome to finish,
 * which fills the result, the timing list and the progress events. The rename that publishes a
 * region settles the one before first, so files appear in order and none follows a region that
 * failed. Errors before the loop fail the whole call, later ones become the text in the result.
 */
#include "audio_edit/region_export.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <utility>

#include "audio_edit/duration.h"
#include "audio_edit/export_numbers.h"
#include "audio_edit/region_writer.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/utf8.h"
#include "editing/generated_outputs.h"
#include "import/asset_upsert.h"
#include "import/source_roots.h"
#include "media/media_analysis.h"
#include "platform/files.h"

namespace lumora::audio_edit {

namespace {

using Clock = std::chrono::steady_clock;

// One region's line of the timing file.
struct RegionTiming {
  // The region's own number, as used in its file name and error text, not its place in the list.
  std::uint64_t number = 0;
  bool success = false;
  // A step that was not reached or did not succeed leaves its time at 0.
  std::uint64_t catalog_ms = 0, info_ms = 0, total_ms = 0;
  AudioWriteTimings writing;
};

Json region_timing_json(const RegionTiming& t) {
  Json out = Json::object();
  out["catalog_ms"] = t.catalog_ms;
  out["info_ms"] = t.info_ms;
  out["region"] = t.number;
  out["success"] = t.success;
  out["total_ms"] = t.total_ms;
  out["writing"] = t.writing;
  return out;
}

}  // namespace

// Work still pending is waited for, or run here if it was deferred; its outcome is dropped without
// a call to `done`.
CataloguingInTurn::~CataloguingInTurn() {
  if (made_.valid()) made_.wait();
}

// get() leaves the future invalid, so a second call with nothing in work only repeats the answer.
// Once set, failed_ stays set, and each later call answers false.
bool CataloguingInTurn::settle() {
  if (made_.valid()) {
    auto made = made_.get();
    auto done = std::move(done_);
    done_ = nullptr;
    if (!done(std::move(made))) failed_ = true;
  }
  return !failed_;
}

// There is room for one region only, so the one before is settled first. Its answer is not looked
// at here: a caller that must stop after a failure has to call settle itself before starting the
// next.
void CataloguingInTurn::start(std::function<Outcome()> catalogue, std::function<bool(Outcome)> done) {
  settle();
  done_ = std::move(done);
  made_ = std::async(std::launch::async | std::launch::deferred, std::move(catalogue));
}

Json region_export_result(const RegionExportResult& result) {
  Json out = Json::object();
  out["outputs"] = result.outputs;
  out["error"] = optional_json(result.error);
  return out;
}

void to_json(Json& out, const RegionExportResult& result) { out = region_export_result(result); }

// Both kinds of failure end quietly: an exception in the catch, an error result in the cast to
// void.
void write_export_timing_file(const CatalogState& state, std::string_view name, const Json& record) {
  try {
    // nlohmann's plain json keeps its keys sorted at every depth.
    const nlohmann::json sorted = nlohmann::json::parse(record.dump());
    (void)platform::write_file_atomically(std::filesystem::path(state.catalog_caches_dir) / std::string(name),
                                          sorted.dump(2));
  } catch (const std::exception&) {
    // The record is a diagnosis only; the export's result does not depend on it.
  }
}

Result<std::string> audio_source_path(db::Connection& db, std::int64_t asset_id) {
  auto source = asset_path_for_id(db, asset_id);
  if (!source) return source.error();
  const std::string extension = extension_from_name(*source);
  if (extension.empty() || !is_audio_extension(extension)) return Error("Bitte eine Audiodatei wählen");
  return source;
}

Result<RecordedOutput> record_output(db::Connection& db, const CatalogState& state, const std::string& path) {
  RecordedOutput recorded;
  // Asked before root_id_for_output, which may add the folder as a new root; afterwards the path
  // would have a root in either case and new_root would be lost.
  recorded.new_root = !import::root_for_target_path(db, path).ok();
  auto root = import::root_id_for_output(db, path);
  if (!root) return root.error();
  recorded.root_id = *root;
  auto thumbnail = import::upsert_asset_from_file(db, state, *root, path);
  if (!thumbnail) return thumbnail.error();
  recorded.thumbnail = std::move(*thumbnail);
  return recorded;
}

Status attach_output(runtime::Runtime& app, db::Connection& db, const RecordedOutput& recorded,
                     std::int64_t source_id, std::int64_t output_id, const std::string& path) {
  editing::allow_in_media_scope(app, db, recorded.root_id, recorded.new_root, path);
  return editing::add_generated_crop_after_source_in_collections(db, source_id, output_id);
}

Result<RegionExportResult> export_audio_regions(runtime::Runtime& app, const CatalogState& state,
                                                std::int64_t asset_id,
                                                const std::vector<AudioRegion>& regions,
                                                const std::string& job_id, bool reencode) {
  const auto began = Clock::now();
  // Lives until the function returns, since each region's write takes its cancel flag from here.
  auto analysis = media::begin_analysis(job_id);
  return catch_result([&]() -> Result<RegionExportResult> {
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    auto source = audio_source_path(*db, asset_id);
    if (!source) return source.error();
    const std::string extension = extension_from_name(*source);
    if (!reencode && !copy_export_possible(extension))
      return Error("Dieses Format lässt sich nur mit Neucodierung exportieren");

    const auto probe_began = Clock::now();
    auto duration = audio_edit::duration(*source);
    if (!duration) return duration.error();
    // The checks of source, format and regions all stand before the reservation, so a refused
    // request reserves no number.
    if (auto valid = validate_audio_regions(regions, *duration); !valid) return valid.error();
    const std::uint64_t source_probe_ms = ms_since(probe_began);

    const auto reservation_began = Clock::now();
    // One number serves the whole export; its files differ by region number.
    auto number = reserve_audio_export(*db, asset_id, *source);
    if (!number) return number.error();
    const std::uint64_t reservation_ms = ms_since(reservation_began);

    RegionExportResult result;
    Json timings = Json::array();
    // A region's end: its timing line, then its file among the outputs with the progress event, or
    // its text as the export's error.
    auto finish = [&](RegionTiming& timing, Clock::time_point region_began, Result<GeneratedOutput> made) {
      timing.success = made.ok();
      // Measured when the outcome is handed on, so it can include waiting: region 1, catalogued
      // early, is settled only when region 2 is ready to be published, and its total covers that
      // time.
      timing.total_ms = ms_since(region_began);
      timings.push_back(region_timing_json(timing));
      if (!made) {
        result.error = "Export von Bereich " + std::to_string(timing.number) +
                       " fehlgeschlagen: " + made.error_message();
        return;
      }
      result.outputs.push_back(std::move(*made));
      // The count includes the file just added: the first of three regions reports 1 of 3.
      app.emit("audio-region-export-progress",
               Json{{"job_id", job_id}, {"completed", result.outputs.size()}, {"total", regions.size()}});
    };

    CataloguingInTurn cataloguing;
    // May run on another thread. After the reservation only this lambda uses the connection, and
    // start settles the region before, so two regions never use it at once. Exceptions become an
    // error result and thus reach finish like any other failure.
    auto catalogue = [&](std::string written, RegionTiming& timing) -> Result<GeneratedOutput> {
      return catch_result([&]() -> Result<GeneratedOutput> {
        const auto catalog_began = Clock::now();
        auto recorded = record_output(*db, state, written);
        if (!recorded) return recorded.error();
        auto id = exported_audio_asset_id(*db, written);
        if (!id) return id.error();
        timing.catalog_ms = ms_since(catalog_began);

        const auto info_began = Clock::now();
        if (auto attached = attach_output(app, *db, *recorded, asset_id, *id, written); !attached)
          return attached.error();
        timing.info_ms = ms_since(info_began);
        return GeneratedOutput{to_utf8_lossy(written), *id, 1, 0, 0};
      });
    };
    // Publishing waits for the region before; when that one failed, this one is not published (the
    // writer then removes its hidden file) and the earlier failure is the export's error.
    const RenameFunction publish = [&](const std::string& from, const std::string& to) {
      return cataloguing.settle() ? platform::rename_noreplace(from, to) : ECANCELED;
    };

    for (const AudioRegion& region : regions) {
      const auto region_began = Clock::now();
      // Shared because the cataloguing work and its `done` still use it after this pass of the
      // loop has ended.
      auto timing = std::make_shared<RegionTiming>();
      timing->number = region.number;
      auto written = catch_result([&]() -> Result<std::string> {
        const std::string output = audio_export_path(*source, *number, region.number, reencode);
        return write_audio_region_with_duration(*source, reencode, output, true, timing->writing,
                                                region.start, region.end, *duration, analysis.cancel_flag(),
                                                publish);
      });
      // Comes before the look at `written`, because a write that failed early never got to publish
      // and the region before may still be in work. If region 2 fails while region 1 is being
      // catalogued, region 1 is recorded first and region 2's text follows; if region 1 failed as
      // well, its error stands and region 2 gets no timing line.
      if (!cataloguing.settle()) break;
      if (!written) {
        finish(*timing, region_began, written.error());
        break;
      }
      cataloguing.start(
          [&catalogue, written = std::move(*written), timing] { return catalogue(written, *timing); },
          [&finish, timing, region_began](Result<GeneratedOutput> made) {
            // Read before the outcome is moved into finish.
            const bool ok = made.ok();
            finish(*timing, region_began, std::move(made));
            return ok;
          });
    }
    // The last region has no successor whose publishing would settle it; without this call its
    // output and timing line would be missing from the record and the result. After a break
    // nothing is left to settle.
    cataloguing.settle();

    Json record = {{"completed", result.outputs.size()},
                   {"error", optional_json(result.error)},
                   {"job_id", job_id},
                   {"reencode", reencode},
                   {"regions", std::move(timings)},
                   {"reservation_ms", reservation_ms},
                   {"source_probe_ms", source_probe_ms},
                   {"total_ms", ms_since(began)},
                   {"version", kExportVersion}};
    // Also written when a region failed, but an export refused before the loop leaves the older
    // record in place.
    write_export_timing_file(state, "audio-export-last.json", record);
    return result;
  });
}

}  // namespace lumora::audio_edit
