/*
 * Makes small JPEG pictures of a video at given times and returns them as URL text with base64
 * content. video_filmstrip checks the request and calls filmstrip_frame_stored for each time,
 * which tries the package, then the memory cache, then ffmpeg, and puts a new picture into both
 * stores. When ffmpeg delivers nothing, the time of the last real frame is determined and noted in
 * the package, and for times at the video's end that last frame is used.
 */
#include "video_edit/filmstrip.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/base64.h"
#include "core/file_types.h"
#include "editor/file_server_seam.h"
#include "editor/jpeg_check.h"
#include "editor/package_store.h"
#include "media/child_processes.h"
#include "media/media_tools.h"
#include "media/probes.h"
#include "media/timed_tool_run.h"
#include "media/video_conversion.h"
#include "video_edit/keyframes.h"

namespace lumora::video_edit {

namespace {

namespace data = editor::editor_data;

constexpr std::string_view kNoPicture =
    "Für diese Zeitposition konnte kein gültiges Vorschaubild gelesen werden";
// A picture this close before the last real one counts as that one.
constexpr double kLastPictureSlack = 0.000001;
// End mode decodes from this many seconds before the target.
constexpr double kEndModeLead = 10.0;

std::string frame_url(std::string_view jpeg) {
  std::string url(kFrameUrlPrefix);
  base64_append(url, jpeg);
  return url;
}

// A missing and an unreadable info file give the same empty answer; the caller then works without
// clamping the time.
std::optional<editor::VideoEditInfo> package_info(const data::Store& store) {
  auto bytes = store.read(editor::kVideoInfoFileName, data::kVideoInfoCap);
  if (!bytes) return std::nullopt;
  auto info = editor::read_video_info(*bytes);
  if (!info) return std::nullopt;
  return std::move(*info);
}

}  // namespace

// The time in whole milliseconds, so 1.5 gives 1500. NaN, zero and negative times share the key 0.
std::uint64_t filmstrip_time_key(double t) {
  if (std::isnan(t) || t <= 0) return 0;
  double scaled = std::round(t * 1000.0);
  // The limit is 2^64, the first value that no longer fits. It is tested before the cast, because
  // converting a double out of range is undefined; infinity ends here as well.
  if (scaled >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(scaled);
}

// A hit is moved to the back, so the list runs from least to most recently used and insert can
// drop from the front. splice relinks the node without copying its text.
std::optional<std::string> FilmstripCache::find(const FilmstripKey& key) {
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.splice(entries_.end(), entries_, it);
      return entries_.back().second;
    }
  }
  return std::nullopt;
}

void FilmstripCache::insert(FilmstripKey key, std::string frame) {
  if (frame.empty() || frame.size() > data::kFrameCap) return;
  std::lock_guard lock(mutex_);
  // An entry of the same key gives back its bytes before it goes. That keeps each key single and
  // total_ equal to the sum of the stored sizes.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      total_ -= it->second.size();
      entries_.erase(it);
      break;
    }
  }
  total_ += frame.size();
  entries_.emplace_back(std::move(key), std::move(frame));
  // Drops the least recently used entries until both limits hold; the new entry sits at the back
  // and would be the last to go.
  while (!entries_.empty() && (total_ > kFilmstripCacheBytes || entries_.size() > kFilmstripCacheEntries)) {
    total_ -= entries_.front().second.size();
    entries_.pop_front();
  }
}

void FilmstripCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  total_ = 0;
}

std::size_t FilmstripCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t FilmstripCache::total_bytes() const {
  std::lock_guard lock(mutex_);
  return total_;
}

// One cache for the whole process; the language makes its first construction thread-safe.
FilmstripCache& filmstrip_cache() {
  static FilmstripCache cache;
  return cache;
}

std::string json_error_text(const std::exception& error) { return error.what(); }

Result<std::string> extract_filmstrip_frame(const std::string& path, bool end_mode,
                                            std::shared_ptr<const std::atomic<bool>> stop, double time) {
  auto ffmpeg = media::low_priority_ffmpeg_command();
  if (!ffmpeg) return ffmpeg.error();
  platform::Command command = *ffmpeg;
  // In end mode a time of 25 starts decoding at 15, and a time of 4 at 0.
  double seek = end_mode ? std::max(time - kEndModeLead, 0.0) : time;
  char seek_text[64];
  std::snprintf(seek_text, sizeof seek_text, "%.6f", seek);
  // Fits the picture into 192 × 108 and keeps its proportions: 1920 × 800 becomes 192 × 80.
  std::string filter = "scale=192:108:force_original_aspect_ratio=decrease";
  // Played backwards, the first frame out is the last one of the video, and -frames:v 1 keeps just
  // that. The filter has to hold the whole decoded stretch in memory, which the short lead limits.
  if (end_mode) filter += ",reverse";
  // -ss stands before -i, so ffmpeg seeks in the input instead of decoding from the beginning. The
  // capital V leaves out attached pictures such as covers.
  command.add_args({"-v",         "error", "-nostdin",  "-threads",    "1",        "-ss",       seek_text,
                    "-i",         path,    "-map",      "0:V:0",       "-an",      "-frames:v", "1",
                    "-vf",        filter,  "-fps_mode", "passthrough", "-threads", "1",         "-f",
                    "image2pipe", "-c:v",  "mjpeg",     "-pix_fmt",    "yuvj420p", "pipe:1"});
  return media::run_media_tool_timed<std::string>(
      std::move(command), media::kFixedToolBudget, std::move(stop), nullptr,
      [](platform::Fd out) { return media::collect_tool_output_up_to(std::move(out), data::kFrameCap); });
}

Result<double> last_real_frame_time(const std::string& path, const editor::VideoEditInfo& info,
                                    std::shared_ptr<const std::atomic<bool>> stop) {
  // The cheapest source comes first: the info at hand, then last_frame_record, and only then a
  // scan, which is expected to fill that record. If it is still empty afterwards, that is an
  // error.
  if (info.last_frame_time) return *info.last_frame_time;
  auto state = file_state(path);
  if (!state) return state.error();
  if (auto known = last_frame_record().find(*state)) return *known;
  // The scan notes the last packet only when it really runs, not when the list answers it.
  keyframe_cache().remove_path(path);
  auto scanned = scan_keyframes(info.duration, info.start_time, path, std::move(stop));
  if (!scanned) return scanned.error();
  if (auto known = last_frame_record().find(*state)) return *known;
  return Error("Kein tatsächliches Videobild gefunden");
}

Result<std::string> filmstrip_frame_stored(const std::string& path,
                                           const std::optional<std::filesystem::path>& editor_root,
                                           std::shared_ptr<const std::atomic<bool>> stop, double time) {
  if (auto stopped = media::conversion::check(stop); !stopped) return stopped.error();
  std::optional<data::Store> store;
  if (editor_root) {
    auto made = data::Store::make(*editor_root, path);
    if (!made) return made.error();
    store = std::move(*made);
  }
  const std::string name = data::Store::frame_name(time);
  if (store) {
    if (auto stored = store->read(name, data::kFrameCap); stored && editor::has_jpeg_markers(*stored))
      return frame_url(*stored);
  }

  auto state = file_state(path);
  if (!state) return state.error();
  // Size and modification time are part of the key, so a changed file does not get pictures of its
  // old content. Times that round to the same millisecond share an entry.
  FilmstripKey key{state->path, state->size, state->modified, filmstrip_time_key(time)};
  if (auto cached = filmstrip_cache().find(key)) return std::move(*cached);

  std::optional<editor::VideoEditInfo> info;
  if (store) info = package_info(*store);
  // Not beyond the start of the last frame interval.
  const double clamped =
      info ? std::min(time, std::max(info->duration - 1.0 / std::max(info->fps, 1.0), 0.0)) : time;
  // With a duration of 10 and 25 fps the last interval starts at 9.96, so a request for 10 becomes
  // 9.96. A rate below 1 counts as 1, which also rules out dividing by zero. Without info the time
  // stays as requested.
  double target = clamped;
  bool end_mode = false;
  // A known last frame time leads straight to end mode and saves a run that would find no picture.
  if (info && info->last_frame_time && clamped >= *info->last_frame_time) {
    target = *info->last_frame_time;
    end_mode = true;
  }

  auto output = extract_filmstrip_frame(path, end_mode, stop, target);
  if (!output) return output.error();

  // Empty output without an error means ffmpeg found no picture from the target on. The search for
  // the last frame needs duration and start time, so the video is probed if the package had no
  // info.
  if (output->empty() && !end_mode) {
    if (!info) {
      auto probed = editor::video_edit::probe_info_with_cancel(path, stop);
      if (!probed) return probed.error();
      info = std::move(*probed);
    }
    auto last = last_real_frame_time(path, *info, stop);
    if (!last) return last.error();
    info->last_frame_time = *last;
    // Kept in the package, so that a later call near the end can choose end mode at once.
    if (store) {
      std::string text;
      try {
        text = editor::video_info_json(*info);
      } catch (const std::exception& error) {
        return Error(json_error_text(error));
      }
      if (auto written = store->write(editor::kVideoInfoFileName, text); !written) return written.error();
    }
    // The last picture stands in only for times at or after it. For an earlier time the output
    // stays empty and goes on to the JPEG check below.
    if (clamped >= *last - kLastPictureSlack) {
      output = extract_filmstrip_frame(path, true, stop, *last);
      if (!output) return output.error();
    }
  }

  // Asked again after the long tool runs, so a request stopped meanwhile stores no picture.
  if (auto stopped = media::conversion::check(stop); !stopped) return stopped.error();
  auto size = editor::decode_jpeg(*output);
  if (!size) return Error(std::string(kNoPicture));
  if (!editor::is_frame_size(*size)) return Error("Ungültige Vorschaumaße");
  if (store) {
    // The reader takes a stored frame only with both JPEG markers, so a frame cut off by a crash
    // is made again: no flush needed.
    if (auto written = store->write(name, *output, data::Store::Durability::shortened_refused); !written)
      return written.error();
  }
  std::string url = frame_url(*output);
  // The package holds the bare JPEG, the memory cache the finished URL, which a hit returns
  // without encoding again.
  filmstrip_cache().insert(std::move(key), url);
  return url;
}

Result<Json> video_filmstrip(const CatalogState& state, std::int64_t asset_id, double start, double end,
                             std::optional<std::vector<double>> times) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto path = asset_path_for_id(*db, asset_id);
  if (!path) return path.error();
  if (!is_video_file(*path)) return Error("Bitte ein Video wählen");
  if (!std::isfinite(start) || start < 0 || !std::isfinite(end) || !(end > start))
    return Error("Ungültiger Filmausschnitt");
  if (!times) {
    times.emplace();
    // One time a quarter of the way into each eighth: for 0 to 8 these are 0.25, 1.25 and so on up
    // to 7.25, so neither edge is hit.
    for (int i = 0; i < 8; ++i) times->push_back(start + (i + 0.25) * (end - start) / 8);
  }
  if (times->size() > kFilmstripMaxTimes) return Error("Ungültige Vorschauzeiten");
  for (double t : *times) {
    // −0.0 < 0 is false: a negative zero passes.
    if (!std::isfinite(t) || t < 0 || t > end) return Error("Ungültige Vorschauzeiten");
  }
  const std::filesystem::path root = data::root(state);
  auto store = data::Store::make(root, *path);
  if (!store) return store.error();
  bool all_stored = true;
  // Only finds out whether a frame is missing; the first gap settles it. import_for_source then
  // runs once for the request, before any picture is made, and the loop below reads the frames
  // again.
  for (double t : *times) {
    if (!store->read(data::Store::frame_name(t), data::kFrameCap)) {
      all_stored = false;
      break;
    }
  }
  if (!all_stored) {
    if (auto imported = editor::file_server()->import_for_source(state, *path, root); !imported)
      return imported.error();
  }
  Json frames = Json::array();
  // The array follows the order of `times`. One failed frame fails the whole request, and the null
  // stop flag means nothing can cancel it through that flag.
  for (double t : *times) {
    auto frame = filmstrip_frame_stored(*path, root, nullptr, t);
    if (!frame) return frame.error();
    frames.push_back(std::move(*frame));
  }
  return frames;
}

}  // namespace lumora::video_edit
