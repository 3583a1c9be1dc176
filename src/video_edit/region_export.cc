/*
 * Cuts regions of a video into files of their own and adds each to the catalog as a clip.
 * export_video_regions plans the cuts and reserves an export number, then has each region written
 * here or by a remote job and passes its registration to CataloguingInTurn, so registering one
 * region can overlap writing the next. register_clip completes the asset row with preview, size,
 * inherited fields and collections. The first failing region ends the loop, and its text is
 * returned beside the outputs finished before it. Because of the overlap, settle() has to be
 * called before results are read or a following file is published.
 */
#include "video_edit/region_export.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <utility>

#include "audio_edit/export_numbers.h"
#include "audio_edit/region_writer.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/time.h"
#include "core/utf8.h"
#include "editing/generated_outputs.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "media/image_input.h"
#include "media/media_analysis.h"
#include "media/preview_cache.h"
#include "media/preview_render.h"
#include "media/thumbnail_jobs.h"
#include "media/video_frames.h"
#include "platform/files.h"
#include "video_edit/cut_plan.h"
#include "video_edit/keyframes.h"
#include "video_edit/region_writer.h"

namespace lumora::video_edit {

namespace {

using Clock = std::chrono::steady_clock;

// In use until another exporter is set. Its empty job, returned without an error, makes
// export_video_regions write the regions itself.
class NoRemoteVideoExport final : public RemoteVideoExport {
 public:
  Result<std::shared_ptr<RemoteExportJob>> load(const std::string&, const std::string&) override {
    return std::shared_ptr<RemoteExportJob>();
  }
};

// The mutex guards the pointer alone, not calls on the exporter behind it.
struct RemoteSlot {
  std::mutex mutex;
  std::shared_ptr<RemoteVideoExport> remote;
};
RemoteSlot& remote_slot() {
  static RemoteSlot slot;
  return slot;
}

struct RegionTiming {
  std::uint64_t number = 0;
  // Size of the probe text plus the preview picture for a server cut; 0 for a region written here.
  std::uint64_t response_bytes = 0;
  bool server = false;
  bool success = false;
  // Runs to the end of the region's cataloguing, so the totals of neighbouring regions overlap and
  // their sum can exceed the job's time.
  std::uint64_t total_ms = 0;
  // Taken after the region before has settled, so it includes any wait for that one. It stays 0
  // when writing failed.
  std::uint64_t writing_ms = 0;
};

// The preview of a new clip, rendered from the file while its row is written: the row's probes and
// the preview's frame are separate tool runs over the same file, and the preview takes longest. It
// waits in a folder of its own until the row names the thumbnail's path. Where no thread can be
// started it is rendered afterwards, in turn.
class EarlyPreview {
 public:
  // `duration` as for render_preview_image.
  EarlyPreview(const std::string& source, std::optional<double> duration)
      : source_(source), duration_(duration) {
    auto folder = media::make_named_temp_folder("lumora-clip-preview-");
    // Without a folder rendered_ stays invalid, and write_to renders straight to the thumbnail's
    // path.
    if (!folder) return;
    file_ = {*folder, (std::filesystem::path(*folder) / "preview.jpg").string()};
    try {
      // std::launch::async demands a thread; the default policy might put the rendering off until
      // get(), and nothing would overlap. Source, duration and output are captured as copies, so
      // the task touches no member of this object.
      rendered_ = std::async(std::launch::async, [source, duration, output = file_.file] {
        return catch_result([&]() -> Result<media::PixelSize> {
          return media::render_preview_image(source, output, media::kThumbnailEdge, media::kThumbnailQuality,
                                             nullptr, duration);
        });
      });
    } catch (const std::system_error&) {
      // No thread: written to the thumbnail's path directly below.
    }
  }
  EarlyPreview(const EarlyPreview&) = delete;
  EarlyPreview& operator=(const EarlyPreview&) = delete;
  // The wait comes before the removal because the renderer may still be writing into the folder,
  // as when register_clip returns early on an error. After write_to has taken the result the
  // future is no longer valid and there is nothing to wait for.
  ~EarlyPreview() {
    if (rendered_.valid()) rendered_.wait();
    file_.remove();
  }

  // The preview at `thumb_path` and the clip's size, or the renderer's text.
  Result<media::PixelSize> write_to(const std::string& thumb_path) {
    if (!rendered_.valid())
      return media::render_preview_image(source_, thumb_path, media::kThumbnailEdge, media::kThumbnailQuality,
                                         nullptr, duration_);
    // get() empties the future, so the early picture can be fetched once; another call of write_to
    // would render anew.
    auto size = rendered_.get();
    if (!size) return size.error();
    // Passing the bytes on also works where the temporary folder and the thumbnails lie on
    // different volumes, which a plain rename cannot cross.
    auto bytes = platform::read_file(file_.file);
    if (!bytes) return bytes.error();
    if (auto written = media::write_file_replacing(thumb_path, *bytes); !written) return written.error();
    return size;
  }

 private:
  std::string source_;
  std::optional<double> duration_;
  media::TempPreviewFile file_;
  std::future<Result<media::PixelSize>> rendered_;
};

Json region_timing_json(const RegionTiming& t) {
  return Json{{"region", t.number},     {"response_bytes", t.response_bytes},
              {"server", t.server},     {"success", t.success},
              {"total_ms", t.total_ms}, {"writing_ms", t.writing_ms}};
}

}  // namespace

// The shared pointer keeps the exporter alive for its caller even if another one is set in the
// meantime.
std::shared_ptr<RemoteVideoExport> remote_video_export() {
  auto& slot = remote_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.remote) slot.remote = std::make_shared<NoRemoteVideoExport>();
  return slot.remote;
}

// A null pointer brings back the default on the next remote_video_export(). The old exporter may
// be destroyed here with the lock held, so its destructor must not call either of these functions.
void set_remote_video_export(std::shared_ptr<RemoteVideoExport> remote) {
  auto& slot = remote_slot();
  std::lock_guard lock(slot.mutex);
  slot.remote = std::move(remote);
}

// The first video stream decides. If its width or height is missing, no integer or not positive,
// the answer is nothing, even when a later stream has a valid size. An audio stream followed by a
// video stream of 1920 by 1080 gives {1920, 1080}.
std::optional<std::pair<std::int64_t, std::int64_t>> probe_stream_size(const Json& probe) {
  if (!probe.is_object()) return std::nullopt;
  auto streams = probe.find("streams");
  if (streams == probe.end() || !streams->is_array()) return std::nullopt;
  for (const Json& stream : *streams) {
    // value() throws on anything but an object, hence the test before it. A missing codec_type
    // yields null, which differs from "video", so that stream is passed over.
    if (!stream.is_object() || stream.value("codec_type", Json()) != "video") continue;
    const Json width = stream.value("width", Json());
    const Json height = stream.value("height", Json());
    if (!width.is_number_integer() || !height.is_number_integer()) return std::nullopt;
    const auto w = width.get<std::int64_t>(), h = height.get<std::int64_t>();
    if (w <= 0 || h <= 0) return std::nullopt;
    return std::pair{w, h};
  }
  return std::nullopt;
}

// A stream copy keeps the name from audio_export_path; for a re-encoded region only the extension
// changes, so a name ending in "3.mov" ends in "3.mp4".
std::string video_export_path(const std::string& source, std::uint64_t number, std::uint64_t region,
                              bool reencode) {
  std::string path = audio_edit::audio_export_path(source, number, region, false);
  if (!reencode) return path;
  // The copy's name ends in ".{ext}" after the region number, so its last dot is that one.
  return path.substr(0, path.rfind('.')) + ".mp4";
}

namespace {

// register_clip_with_prepared; a clip made to `planned_length` seconds long enough that this length
// chooses its preview frame as its measured duration would gets no probe for it.
Result<GeneratedOutput> register_clip(db::Connection& db, const CatalogState& state, std::int64_t source_id,
                                      const std::string& path, const std::optional<PreparedClip>& prepared,
                                      std::optional<double> planned_length,
                                      audio_edit::RecordedOutput* recorded_out) {
  // Started before record_output so that both work on the file at the same time. It stays empty
  // for a clip with prepared data, and the code below uses it only when there is none.
  std::optional<EarlyPreview> early;
  if (!prepared) {
    early.emplace(path, planned_length && media::frame_positions_settled_by(*planned_length) ? planned_length
                                                                                             : std::nullopt);
  }
  auto recorded = audio_edit::record_output(db, state, path);
  if (!recorded) return recorded.error();
  auto id = audio_edit::exported_audio_asset_id(db, path);
  if (!id) return id.error();
  auto database_error = [](const std::exception& e) {
    return Error(audio_edit::export_reservation_error_text(e));
  };

  // Without a thumbnail job the row keeps what record_output gave it, and an early picture is
  // discarded with `early`.
  if (recorded->thumbnail) {
    const media::ThumbnailJob& thumb = *recorded->thumbnail;
    std::pair<std::int64_t, std::int64_t> size;
    if (prepared) {
      if (auto written = media::write_file_replacing(thumb.thumb_path, prepared->preview_jpeg); !written)
        return written.error();
      // The size comes from the server's probe, so an unusable probe fails the region even though
      // its picture is already written.
      auto probed = probe_stream_size(prepared->probe);
      if (!probed) return Error("Serverausgabe enthält keine gültigen Videoabmessungen");
      size = *probed;
    } else {
      auto rendered = early->write_to(thumb.thumb_path);
      if (!rendered) return rendered.error();
      size = {rendered->width, rendered->height};
    }
    // The picture lies at thumb_path by now. Updating the row first could leave it naming a
    // picture that a failed write never made.
    try {
      db::execute(db, "UPDATE assets SET width=?1,height=?2,thumb_path=?3,thumbnail_version=?4 WHERE id=?5",
                  size.first, size.second, thumb.thumb_path, media::thumbnail_version_for_source(path), *id);
    } catch (const std::exception& e) {
      return database_error(e);
    }
  }
  if (auto inherited = editing::inherit_generated_info_fields(db, source_id, *id); !inherited)
    return inherited.error();
  if (auto placed = editing::add_generated_crop_after_source_in_collections(db, source_id, *id); !placed)
    return placed.error();
  // Read back from the row because `size` exists only where there was a thumbnail job, while the
  // result needs dimensions either way.
  std::pair<std::int64_t, std::int64_t> dimensions;
  try {
    auto stored = media::stored_asset_dimensions(db, *id);
    if (!stored) return stored.error();
    dimensions = *stored;
  } catch (const std::exception& e) {
    return database_error(e);
  }
  // Handed out only on success; after an error the caller's record is unchanged.
  if (recorded_out) *recorded_out = std::move(*recorded);
  return GeneratedOutput{to_utf8_lossy(path), *id, 1, dimensions.first, dimensions.second};
}

}  // namespace

Result<GeneratedOutput> register_clip_with_prepared(db::Connection& db, const CatalogState& state,
                                                    std::int64_t source_id, const std::string& path,
                                                    const std::optional<PreparedClip>& prepared,
                                                    audio_edit::RecordedOutput* recorded_out) {
  return register_clip(db, state, source_id, path, prepared, std::nullopt, recorded_out);
}

Result<audio_edit::RegionExportResult> export_video_regions(runtime::Runtime& app, const CatalogState& state,
                                                            const VideoExportRequest& request) {
  const auto began = Clock::now();
  // Declared outside the catch_result body, so it outlives everything in there, including
  // cataloguing that is still using the job.
  auto analysis = media::begin_analysis(request.job_id);
  const std::string settings_path =
      (std::filesystem::path(app.paths().app_data_dir) / "remote-video-export.json").string();
  return catch_result([&]() -> Result<audio_edit::RegionExportResult> {
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    auto source = asset_path_for_id(*db, request.asset_id);
    if (!source) return source.error();
    if (!is_video_file(*source)) return Error("Bitte ein Video wählen");

    std::shared_ptr<RemoteExportJob> server;
    if (!request.reencode) {
      auto loaded = remote_video_export()->load(settings_path, *source);
      if (!loaded) return loaded.error();
      server = std::move(*loaded);
    }
    auto info = editor::video_edit::cached_info(*source, state);
    if (!info) return info.error();
    // A stream copy can start cleanly only at a keyframe, while re-encoding can start at any
    // frame, so only copying asks for them. A failure ends the export before a number is reserved.
    if (!request.reencode) {
      auto stored = stored_keyframes(*source, *info, editor::editor_data::root(state), nullptr);
      if (!stored) return stored.error();
    }
    auto plan = cut_plan(*source, request.regions, *info, request.reencode);
    if (!plan) return plan.error();
    // Reserved after source, server, information and plan have succeeded, so a failure in those
    // uses up no number. All regions of the call share it and differ by their region number.
    auto number = audio_edit::reserve_audio_export(*db, request.asset_id, *source);
    if (!number) return number.error();

    audio_edit::RegionExportResult result;
    Json timings = Json::array();
    // A region's end: its timing line, then its file among the outputs with the progress event, or
    // its text as the job's error. Answers whether the region succeeded.
    auto finish = [&](RegionTiming& timing, Clock::time_point region_began, Result<GeneratedOutput> made) {
      timing.success = made.ok();
      timing.total_ms = ms_since(region_began);
      timings.push_back(region_timing_json(timing));
      if (!made) {
        result.error = "Bereich " + std::to_string(timing.number) + ": " + made.error_message() +
                       " · Fertige Datei ggf. über Ordneraktualisierung einlesen.";
        return false;
      }
      // Added before the event is sent, so completed includes this region: the first of three
      // reports 1 of 3.
      result.outputs.push_back(std::move(*made));
      app.emit(
          "video-region-export-progress",
          Json{{"completed", result.outputs.size()}, {"job_id", request.job_id}, {"total", plan->size()}});
      return true;
    };
    // Region k is catalogued while region k + 1 is written; k + 1 is published only once k is.
    audio_edit::CataloguingInTurn cataloguing;
    const std::function<bool()> may_publish = [&] { return cataloguing.settle(); };
    for (const audio_edit::AudioRegion& region : *plan) {
      const std::string output = video_export_path(*source, *number, region.number, request.reencode);
      const auto region_began = Clock::now();
      // Shared with the closures below, which may still need it after this pass of the loop has
      // ended.
      auto timing = std::make_shared<RegionTiming>();
      timing->number = region.number;
      timing->server = static_cast<bool>(server);
      // A server writes the file under its name itself: it starts once the region before is done.
      if (server && !cataloguing.settle()) break;
      // An exception thrown while writing becomes this region's error, so the outputs finished
      // before it stay in the result.
      auto written = catch_result([&]() -> Result<std::optional<PreparedClip>> {
        // A server cut cannot be stopped midway; a cancel stops the job before its next region.
        if (analysis.cancelled()) return Error(std::string(kVideoExportCancelled));
        if (server) {
          auto cut = server->write(*source, output, region.start, region.end);
          if (!cut) return cut.error();
          timing->response_bytes = cut->probe.dump().size() + cut->preview_jpeg.size();
          return std::optional<PreparedClip>(std::move(*cut));
        }
        if (auto copied = write_region_with_command(
                *source, output, region.start, region.end, request.reencode, request.quality,
                request.encoding_command, analysis.cancel_flag(), may_publish);
            !copied)
          return copied.error();
        // The empty value tells register_clip that no picture or probe came along and that it has
        // to render the preview itself.
        return std::optional<PreparedClip>();
      });
      // The outcome of the region before is looked at first. If that one failed, its text stands
      // as the job's error, and this region's own error, perhaps only the result of may_publish
      // answering false, must not replace it.
      if (!cataloguing.settle()) break;
      if (!written) {
        finish(*timing, region_began, written.error());
        break;
      }
      timing->writing_ms = ms_since(region_began);
      // Values belonging to this pass are copied or moved in, since the next pass may begin before
      // this has run; db, state, app and request outlive the loop and are held by reference. The
      // loop itself must leave db alone, because cataloguing may be using the connection. A region
      // from 12.5 to 20 seconds passes a length of 7.5.
      auto catalogue = [&, output, timing, length = region.end - region.start,
                        prepared = std::move(*written)]() {
        return catch_result([&]() -> Result<GeneratedOutput> {
          audio_edit::RecordedOutput recorded;
          auto registered = register_clip(*db, state, request.asset_id, output, prepared, length, &recorded);
          if (!registered) return registered.error();
          // `recorded` is filled only by a successful registration, so this has to follow the
          // check above.
          editing::allow_in_media_scope(app, *db, recorded.root_id, recorded.new_root, output);
          return registered;
        });
      };
      cataloguing.start(std::move(catalogue), [&finish, timing, region_began](Result<GeneratedOutput> made) {
        return finish(*timing, region_began, std::move(made));
      });
    }
    // The last region has no successor to settle it. Without this call its output and timing line
    // could be missing from the record and the result.
    cataloguing.settle();

    // A failed region does not fail the call: the result carries the finished outputs together
    // with the error text, and the record is written in both cases.
    Json record = {{"completed", result.outputs.size()}, {"error", optional_json(result.error)},
                   {"reencode", request.reencode},       {"regions", std::move(timings)},
                   {"total_ms", ms_since(began)},        {"version", audio_edit::kExportVersion}};
    audio_edit::write_export_timing_file(state, "video-export-last.json", record);
    return result;
  });
}

Result<audio_edit::RegionExportResult> export_video_regions_command(
    runtime::Runtime& app, const CatalogState& state, std::int64_t asset_id,
    std::vector<audio_edit::AudioRegion> regions, std::string job_id, bool reencode, std::string quality,
    std::optional<std::string> encoding_command) {
  // The request is a temporary that lives until the call returns, so the references to it inside
  // the export stay valid throughout.
  return export_video_regions(app, state,
                              VideoExportRequest{asset_id, std::move(regions), std::move(job_id), reencode,
                                                 std::move(quality), std::move(encoding_command)});
}

}  // namespace lumora::video_edit
