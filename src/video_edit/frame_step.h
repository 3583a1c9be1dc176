// One picture forward or back in a video, and its frame rate. The player cannot find the next
// picture's time itself: ffprobe lists the picture times of ±3 s around the current time and a
// short process-wide list keeps those windows, so steps in the same neighbourhood run no tool.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "video_edit/keyframes.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::video_edit {

inline constexpr double kStepTolerance = 0.002;
inline constexpr double kStepWindow = 3.0;
inline constexpr std::size_t kFrameTimesCapacity = 32;
inline constexpr std::size_t kMaxFrameTimes = 100'000;

// The picture times of one window of one file in one state (size, modification time).
struct FrameTimesEntry {
  FileState source;
  std::vector<double> times;  // ascending, at least 0, 1 to 100,000 of them
  // The video's duration and start time as probed for the window; the file's next window in the
  // same state needs no probe of its own.
  double duration = 0;
  double start_time = 0;
};

// The windows of the last steps, oldest first, behind one mutex held only for a lookup or an insert.
class FrameTimesCache {
 public:
  // Drops the path's windows of another state, then answers from the newest window that covers t
  // and holds a picture beyond it (that window becomes the newest).
  std::optional<double> find(const FileState& source, double t, int direction);
  // The duration and start time noted with a window of the file in this state.
  std::optional<std::pair<double, double>> probed(const FileState& source) const;
  // Appends the window as the newest; the oldest go beyond 32.
  void insert(FrameTimesEntry entry);
  void clear();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::list<FrameTimesEntry> entries_;
};

FrameTimesCache& frame_times_cache();

// The picture time beyond t in the direction (−1 or 1), more than the tolerance away; nothing when
// the list holds none.
std::optional<double> neighbour_time(const std::vector<double>& times, double t, int direction);

// ffprobe's "best_effort_timestamp_time" lines as picture times from the start of the video: the part
// before the first comma of each line, less `start_time`, kept when finite and not below zero,
// sorted. Lines that are no number are skipped.
std::vector<double> frame_times_from_output(std::string_view output, double start_time);

// ffprobe's frame-rate answer ("30000/1001", "25", …) as frames per second; nothing when it is not
// a finite rate above zero.
std::optional<double> frame_rate_from_output(std::string_view output);

// The time of the next (1) or previous (−1) decoded picture of the file's first video stream; at the
// ends the current time (at most the duration).
Result<double> step_time(const std::string& path, int direction, double t);

// Commands.
Result<Json> video_step_time(const CatalogState& state, std::int64_t asset_id, double time,
                             std::int64_t direction);
Result<Json> video_frame_rate(const CatalogState& state, std::int64_t asset_id);

}  // namespace lumora::video_edit
