#include "audio_edit/m4a.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "audio_edit/region_writer.h"
#include "catalog/asset_record.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/text.h"
#include "core/utf8.h"
#include "editor/package_store.h"
#include "import/asset_upsert.h"
#include "import/source_roots.h"
#include "media/image_input.h"
#include "media/media_tools.h"
#include "media/preview_cache.h"
#include "media/preview_render.h"
#include "media/probes.h"
#include "media/video_conversion.h"
#include "media/video_frames.h"
#include "platform/files.h"

namespace lumora::audio_edit {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kCoverEdge = 1600;

bool copies_audio(const std::string& codec) { return codec == "aac" || codec == "alac"; }

// What the source holds, from one probe: the first audio stream's codec (or the reason there is
// none), whether it has a picture to take as the cover, and its duration for picking a video frame.
Result<media::StreamSummary> probe_source(const std::string& source,
                                          const std::shared_ptr<const std::atomic<bool>>& cancel) {
  auto ffprobe = media::media_tool_command("ffprobe");
  if (!ffprobe) return ffprobe.error();
  ffprobe->add_args(
      {"-v", "error", "-show_entries", "stream=codec_type,codec_name:format=duration", "-of", "json"});
  ffprobe->arg(source);
  media::ConversionRunOptions extra;
  extra.time_limit = kCodecProbeLimit;
  extra.timeout_message = "Die Audiospur konnte nicht innerhalb von 30 Sekunden geprüft werden";
  auto run = media::conversion_job_thread(*ffprobe, cancel, std::move(extra));
  if (!run) return run.error();
  if (!run->status.success()) return Error(to_utf8_lossy(run->err));
  auto summary = media::stream_summary_from_probe(to_utf8_lossy(run->out));
  if (!summary) return summary.error();
  // An audio stream whose codec ffprobe cannot name is no sound ffmpeg could take either.
  if (summary->first_audio_codec)
    summary->first_audio_codec = std::string(trim_ascii_whitespace(*summary->first_audio_codec));
  if (!summary->first_audio_codec || summary->first_audio_codec->empty())
    return Error("Die Datei enthält keine Audiospur");
  return summary;
}

using CoverRead = std::future<Result<media::TempPreviewFile>>;

// A music file's cover is read while the probe runs (both start a tool, which is most of their
// time); the probe then tells whether there was one. Nothing for a video, whose frame needs the
// probe's duration.
CoverRead read_cover_early(const std::string& source,
                           const std::shared_ptr<const std::atomic<bool>>& cancel) {
  if (is_video_file(source)) return {};
  return std::async(std::launch::async, media::extract_audio_cover, source, kCoverEdge, cancel);
}

// Waits for a cover read early and removes what it made.
void drop_cover(CoverRead& early) {
  if (!early.valid()) return;
  if (auto cover = early.get()) cover->remove();
}

// The source's cover picture (a frame for a video), or nothing when it has none.
Result<std::optional<media::TempPreviewFile>> extract_cover(
    const std::string& source, const media::StreamSummary& streams, CoverRead& early,
    const std::shared_ptr<const std::atomic<bool>>& cancel) {
  if (!streams.has_video) {
    drop_cover(early);
    return std::optional<media::TempPreviewFile>();
  }
  auto picture =
      early.valid() ? early.get() : media::extract_video_frame(source, kCoverEdge, cancel, streams.duration);
  if (!picture) return picture.error();
  return std::optional<media::TempPreviewFile>(std::move(*picture));
}

}  // namespace

PreviewGuard::~PreviewGuard() {
  std::error_code ec;
  if (!folder_.empty()) fs::remove_all(folder_, ec);
}

std::string m4a_output_name(std::string_view stem, int n) {
  if (n == 0) return std::string(stem) + ".m4a";
  return std::string(stem) + "_" + std::to_string(n) + ".m4a";
}

std::vector<std::string> m4a_encode_arguments(const std::string& source, const std::string& codec,
                                              const std::optional<std::string>& cover,
                                              const std::string& output) {
  std::vector<std::string> args = {"-v", "error", "-nostdin", "-y", "-i", source};
  if (cover) args.insert(args.end(), {"-i", *cover});
  args.insert(args.end(),
              {"-map", "0:a:0", "-map_metadata", "0", "-c:a", copies_audio(codec) ? "copy" : "aac"});
  if (cover) args.insert(args.end(), {"-map", "1:v:0", "-c:v", "copy", "-disposition:v:0", "attached_pic"});
  if (!copies_audio(codec)) args.insert(args.end(), {"-b:a", "256k"});
  args.insert(args.end(), {"-movflags", "+faststart", output});
  return args;
}

namespace {

// The cover reduced as for a music file's thumbnail (fitted to the thumbnail's width by ffmpeg, as
// the thumbnail phase reads a cover out of a file) and rendered to `thumb_path`; the size is the
// reduced picture's, which is what the thumbnail phase stores for music.
Result<media::PixelSize> thumbnail_from_cover(const std::string& cover, const std::string& thumb_path,
                                              const std::shared_ptr<const std::atomic<bool>>& cancel) {
  auto small = media::extract_audio_cover(cover, media::kThumbnailEdge, cancel);
  if (!small) return small.error();
  PreviewGuard small_folder(small->folder);
  return media::render_preview_image(small->file, thumb_path, media::kThumbnailEdge, media::kThumbnailQuality,
                                     cancel);
}

// The written M4A, the cover picture put into it and, when asked for, its thumbnail: made from the
// cover in the cover's folder while the encode runs. Dropping it removes the folder once the
// thumbnail is done; a conversion that failed or was cancelled does not wait for that.
struct Converted {
  Converted() = default;
  Converted(Converted&&) = default;
  Converted& operator=(Converted&&) = default;
  ~Converted() {
    if (!thumbnail_size.valid() ||
        thumbnail_size.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      return;
    try {
      std::thread([made = std::move(thumbnail_size), folder = std::move(cover_folder)]() mutable {
        made.wait();
      }).detach();
    } catch (const std::system_error&) {
      // Without a thread the thumbnail is waited for here after all.
    }
  }

  std::string path;
  std::optional<std::string> cover;
  std::unique_ptr<PreviewGuard> cover_folder;
  std::string thumbnail;
  std::future<Result<media::PixelSize>> thumbnail_size;
  // The cataloguing's tag probe of the written file, begun as soon as it had its name.
  std::future<media::AudioTags> tags;
};

// `for_catalogue`: also the thumbnail and the tags the file is catalogued with.
Result<Converted> convert_keeping_cover(const std::string& source,
                                        const std::shared_ptr<const std::atomic<bool>>& cancel,
                                        bool for_catalogue) {
  if (auto checked = media::conversion::check(cancel); !checked) return checked.error();
  if (!is_audio_extension(extension_from_name(source)) && !is_video_file(source))
    return Error("M4A-Konvertierung unterstützt Audio und Video");

  CoverRead early_cover = read_cover_early(source, cancel);
  auto streams = probe_source(source, cancel);
  if (!streams) {
    drop_cover(early_cover);
    return streams.error();
  }
  const std::string& codec = *streams->first_audio_codec;

  const fs::path source_path(source);
  const std::string folder = source_path.parent_path().string();
  // A new empty ".m4a-XXXXXX.m4a" in the folder, closed again: ffmpeg writes over it.
  auto made = folder.empty()
                  ? Result<platform::TempFile>(Error("Quellordner fehlt"))
                  : platform::TempFile::create(folder, ".m4a-", "m4a", platform::Durability::Unflushed,
                                               editor::editor_data::error_text);
  if (!made) {
    drop_cover(early_cover);
    return made.error();
  }
  made->close();
  const std::string* temp = &made->path();
  auto fail = [&](std::string message) -> Result<Converted> {
    media::discard_temporary_output(*temp);
    return Error(std::move(message));
  };

  auto cover = extract_cover(source, *streams, early_cover, cancel);
  if (!cover) return fail(cover.error_message());
  Converted converted;
  if (*cover) {
    converted.cover_folder = std::make_unique<PreviewGuard>((*cover)->folder);
    converted.cover = (*cover)->file;
    if (for_catalogue) {
      converted.thumbnail = (*cover)->folder + "/thumbnail.jpg";
      converted.thumbnail_size =
          std::async(std::launch::async, thumbnail_from_cover, (*cover)->file, converted.thumbnail, cancel);
    }
  }

  auto ffmpeg = media::media_tool_command("ffmpeg");
  if (!ffmpeg) return fail(ffmpeg.error_message());
  ffmpeg->add_args(m4a_encode_arguments(source, codec, converted.cover, *temp));
  media::ConversionRunOptions extra;
  // A killed ffmpeg may still write the file while it goes down: removed again once it is reaped.
  extra.after_kill = [path = *temp] { media::discard_temporary_output(path); };
  auto run = media::conversion_job_thread(*ffmpeg, cancel, std::move(extra));
  if (!run || (cancel && cancel->load()))
    return fail(cancel && cancel->load() ? media::kConversionCancelled : run.error_message());
  if (!run->status.success()) return fail("M4A-Konvertierung fehlgeschlagen: " + to_utf8_lossy(run->err));

  auto written = platform::file_status(*temp);
  if (!written) return fail(editor::editor_data::error_text(errno));
  if (written->size == 0) return fail("M4A-Ausgabe ist leer");
  if (auto checked = media::conversion::check(cancel); !checked) return fail(checked.error_message());

  // The first free name, taken by a rename that never replaces: a file that appeared under a name
  // meanwhile stays as it is.
  const std::string stem = to_utf8_lossy(source_path.stem().string());
  std::optional<std::string> target;
  for (int n = 0; n <= 9999 && !target; ++n) {
    std::string candidate = folder + "/" + m4a_output_name(stem, n);
    if (const int error = made->publish(candidate); error == 0) {
      target = std::move(candidate);
    } else if (error != EEXIST) {
      return fail(platform::publish_error_text(error));
    }
  }
  if (!target) return fail("Kein freier M4A-Dateiname gefunden");
  // The file is complete under its name: its tags are read while the rename reaches the disk and
  // the rest is done (the probe reads the file's bytes, which nothing changes any more).
  if (for_catalogue) converted.tags = media::read_media_metadata_early(*target);
  if (auto synced = platform::sync_path(folder); !synced) return fail(synced.error_message());

  if (auto original = platform::file_status(source))
    (void)platform::set_modified_time(*target, original->modified);
  converted.path = std::move(*target);
  return converted;
}

// Puts the thumbnail made beforehand where the catalogue expects it, replacing what is there.
Result<media::PixelSize> place_thumbnail(const std::string& made, const std::string& thumb_path,
                                         media::PixelSize size) {
  auto bytes = platform::read_file(made);
  if (!bytes) return bytes.error();
  if (auto written = media::write_file_replacing(thumb_path, *bytes); !written) return written.error();
  return size;
}

}  // namespace

Result<std::string> convert_file_to_m4a_with_cancel(const std::string& source,
                                                    const std::shared_ptr<const std::atomic<bool>>& cancel) {
  auto converted = convert_keeping_cover(source, cancel, false);
  if (!converted) return converted.error();
  return std::move(converted->path);
}

Result<GeneratedOutput> convert_asset_to_m4a(runtime::Runtime& app, const CatalogState& state,
                                             std::int64_t asset_id,
                                             const std::optional<std::string>& request_id) {
  auto job = media::conversion::Job::begin(request_id);
  return catch_result([&]() -> Result<GeneratedOutput> {
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    auto source = asset_path_for_id(*db, asset_id);
    if (!source) return source.error();
    auto converted = convert_keeping_cover(*source, job.flag(), true);
    if (!converted) return converted.error();
    const std::string* path = &converted->path;

    const bool new_root = !import::root_for_target_path(*db, *path).ok();
    auto root = import::root_id_for_output(*db, *path);
    if (!root) return root.error();
    auto thumbnail = import::upsert_asset_from_file(*db, state, *root, *path, &converted->tags);
    if (!thumbnail) return thumbnail.error();
    const std::string path_text = to_utf8_lossy(*path);
    auto id = db::query_int(*db, "SELECT id FROM assets WHERE path=?1", path_text);
    if (!id) return Error("Query returned no rows");

    // The thumbnail was made from the cover picture copied into the file, the same picture the
    // thumbnail phase would read back out of it; without a cover there is nothing to show and
    // nothing failed.
    if (*thumbnail && converted->thumbnail_size.valid()) {
      const media::ThumbnailJob& thumb = **thumbnail;
      auto size = converted->thumbnail_size.get();
      if (size) size = place_thumbnail(converted->thumbnail, thumb.thumb_path, *size);
      if (!size) return Error("M4A gespeichert; Cover-Vorschau fehlgeschlagen: " + size.error_message());
      db::execute(*db, "UPDATE assets SET width=?1,height=?2,thumb_path=?3,thumbnail_version=?4 WHERE id=?5",
                  static_cast<std::int64_t>(size->width), static_cast<std::int64_t>(size->height),
                  thumb.thumb_path, media::thumbnail_version_for_source(*path), *id);
    }

    editing::allow_in_media_scope(app, *db, *root, new_root, *path);
    if (auto placed = editing::add_generated_crop_after_source_in_collections(*db, asset_id, *id); !placed)
      return placed.error();
    return GeneratedOutput{path_text, *id, 1, 0, 0};
  });
}

}  // namespace lumora::audio_edit
