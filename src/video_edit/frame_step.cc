/*
 * Answers two questions about a video: which picture lies next to a given time, and how many
 * pictures it shows per second. A step looks in the shared window list first; on a miss ffprobe
 * lists the frames around the time, and the parsed, sorted times give the answer and then join the
 * list under the file's state. Times in here count from the start of the video while ffprobe uses
 * the file's own timestamps, so the start time is added on the way out and taken off on the way
 * in.
 */
#include "video_edit/frame_step.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/text.h"
#include "core/utf8.h"
#include "editor/package_store.h"
#include "editor/video_info.h"
#include "media/media_tools.h"
#include "media/probes.h"
#include "media/timed_tool_run.h"
#include "video_edit/keyframes.h"

namespace lumora::video_edit {

namespace {

constexpr std::string_view kInvalidStep = "Ungültiger Einzelbildschritt";
constexpr auto kFrameRateProbeLimit = std::chrono::seconds(8);

// The list must not be empty, since both ends are read unchecked; step_time stores only windows
// with at least one time. A window from 7 to 13 covers 13.001 but not 13.003.
bool covers(const std::vector<double>& times, double t) {
  return times.front() <= t + kStepTolerance && times.back() >= t - kStepTolerance;
}

}  // namespace

// Both searches are binary, so the list must be ascending. The tolerance keeps the current picture
// from being its own neighbour: with 0, 0.04, 0.08 and t = 0.0405, forward looks beyond 0.0425 and
// gives 0.08; back finds 0.04 as the first time not below 0.0385 and gives the one before it, 0.
std::optional<double> neighbour_time(const std::vector<double>& times, double t, int direction) {
  if (direction > 0) {
    auto next = std::upper_bound(times.begin(), times.end(), t + kStepTolerance);
    if (next != times.end()) return *next;
    return std::nullopt;
  }
  auto after = std::lower_bound(times.begin(), times.end(), t - kStepTolerance);
  if (after == times.begin()) return std::nullopt;
  return *std::prev(after);
}

std::optional<double> FrameTimesCache::find(const FileState& source, double t, int direction) {
  std::lock_guard lock(mutex_);
  // Windows of another state go first, so in the loop below the path alone tells that an entry
  // fits the file as it is now.
  entries_.remove_if(
      [&](const FrameTimesEntry& e) { return e.source.path == source.path && e.source != source; });
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->source.path != source.path || !covers(entry->times, t)) continue;
    // A window can cover t and still end there; the search then goes on to older windows, which
    // may reach further.
    if (auto found = neighbour_time(entry->times, t, direction)) {
      // The base of a reverse iterator is the element after it, so the base of the next one is
      // this entry itself. The splice moves the node without copying its times.
      entries_.splice(entries_.end(), entries_, std::next(entry).base());
      return found;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> FrameTimesCache::probed(const FileState& source) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_) {
    if (entry.source == source) return std::pair{entry.duration, entry.start_time};
  }
  return std::nullopt;
}

void FrameTimesCache::insert(FrameTimesEntry entry) {
  std::lock_guard lock(mutex_);
  // The new window is not compared with those already held, so overlapping windows of one file can
  // stand side by side.
  entries_.push_back(std::move(entry));
  while (entries_.size() > kFrameTimesCapacity) entries_.pop_front();
}

void FrameTimesCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::size_t FrameTimesCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

FrameTimesCache& frame_times_cache() {
  static FrameTimesCache cache;
  return cache;
}

std::vector<double> frame_times_from_output(std::string_view output, double start_time) {
  std::string text = to_utf8_lossy(output);
  std::vector<double> times;
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto value = parse_decimal_text(trim_ascii_whitespace(line.substr(0, line.find(','))));
    if (!value) continue;
    // With a start time of 1.4, a line of 1.44 becomes 0.04 and one of 1.36 is dropped.
    double relative = *value - start_time;
    if (std::isfinite(relative) && relative >= 0) times.push_back(relative);
  }
  std::stable_sort(times.begin(), times.end());
  return times;
}

std::optional<double> frame_rate_from_output(std::string_view output) {
  std::string text = to_utf8_lossy(output);
  std::string_view trimmed = trim_ascii_whitespace(text);
  // A part that is no number counts as 0. "25/0" then gives infinity and "0/0" gives NaN, and the
  // check below turns both away; "30000/1001" gives about 29.97.
  auto number = [](std::string_view part) { return parse_decimal_text(part).value_or(0.0); };
  double rate = 0;
  if (auto slash = trimmed.find('/'); slash != std::string_view::npos)
    rate = number(trimmed.substr(0, slash)) / number(trimmed.substr(slash + 1));
  else
    rate = number(trimmed);
  if (!std::isfinite(rate) || rate <= 0) return std::nullopt;
  return rate;
}

Result<double> step_time(const std::string& path, int direction, double t) {
  if (!std::isfinite(t) || t < 0 || (direction != -1 && direction != 1))
    return Error(std::string(kInvalidStep));
  // Taken before ffprobe runs and compared again afterwards, so a window read while the file was
  // changing is not kept.
  auto before = file_state(path);
  if (!before) return before.error();
  if (auto cached = frame_times_cache().find(*before, t, direction)) return *cached;

  // A step outside every window held of this file in this state: the video was probed for those.
  auto known = frame_times_cache().probed(*before);
  if (!known) {
    auto info = editor::video_edit::probe_info_with_cancel(path, nullptr);
    if (!info) return info.error();
    known.emplace(info->duration, info->start_time);
  }
  const auto [duration, start] = *known;
  auto ffprobe = media::media_tool_command("ffprobe");
  if (!ffprobe) return ffprobe.error();
  platform::Command command = *ffprobe;
  char window[96];
  // For t = 10 in a 60 s video that starts at 1.5 this gives "8.500000000%14.500000000". The
  // clamping to 0 and the duration comes before the start is added.
  std::snprintf(window, sizeof window, "%.9f%%%.9f", std::max(t - kStepWindow, 0.0) + start,
                std::min(t + kStepWindow, duration) + start);
  command.add_args({"-v", "error", "-select_streams", "V:0", "-read_intervals", window, "-show_frames",
                    "-show_entries", "frame=best_effort_timestamp_time", "-of", "csv=p=0", path});
  auto output = media::run_media_tool_timed<std::string>(std::move(command), media::kFixedToolBudget, nullptr,
                                                         nullptr, &media::collect_tool_output);
  if (!output) return output.error();

  auto times = frame_times_from_output(*output, start);
  auto found = neighbour_time(times, t, direction);
  // An empty list must stay out of the cache, because covers reads its first element. The answer
  // is already taken at this point, so the times can be moved away.
  if (!times.empty() && times.size() <= kMaxFrameTimes) {
    auto after = file_state(path);
    if (!after) return after.error();
    if (*after == *before)
      frame_times_cache().insert({std::move(*before), std::move(times), duration, start});
  }
  // Finding no neighbour is no error: at t = 61 in a 60 s video a step forward gives 60.
  return std::max(found.value_or(std::min(t, duration)), 0.0);
}

Result<Json> video_step_time(const CatalogState& state, std::int64_t asset_id, double time,
                             std::int64_t direction) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto path = asset_path_for_id(*db, asset_id);
  if (!path) return path.error();
  // A direction beyond int must not wrap into ±1.
  int step = direction == 1 || direction == -1 ? static_cast<int>(direction) : 0;
  // A step of 0 stands for every direction but 1 and −1, and step_time refuses it with its own
  // message.
  auto result = step_time(*path, step, time);
  if (!result) return result.error();
  return Json(*result);
}

Result<Json> video_frame_rate(const CatalogState& state, std::int64_t asset_id) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto path = asset_path_for_id(*db, asset_id);
  if (!path) return path.error();
  if (!is_video_file(*path)) return Error("Die Datei ist kein Video");
  auto store = editor::editor_data::Store::make(editor::editor_data::root(state), *path);
  if (!store) return store.error();
  // The stored record saves a tool run. If it is missing, is no JSON object or has no finite fps
  // above zero, the code falls through to ffprobe instead of failing.
  if (auto bytes = store->read(editor::kVideoInfoFileName, editor::editor_data::kVideoInfoCap)) {
    if (auto info = parse_json(*bytes); info && info->is_object()) {
      auto fps = info->find("fps");
      if (fps != info->end() && fps->is_number()) {
        double value = fps->template get<double>();
        if (std::isfinite(value) && value > 0) return Json(value);
      }
    }
  }
  auto probe = media::run_video_probe(*path,
                                      {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                       "stream=avg_frame_rate", "-of", "default=noprint_wrappers=1:nokey=1"},
                                      kFrameRateProbeLimit);
  if (!probe) return probe.error();
  if (!probe->status.success()) return Error("Bildrate konnte nicht gelesen werden");
  auto rate = frame_rate_from_output(probe->out);
  if (!rate) return Error("Das Video enthält keine gültige Bildrate");
  return Json(*rate);
}

}  // namespace lumora::video_edit
