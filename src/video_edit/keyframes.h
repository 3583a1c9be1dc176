// The cut points of a video: the times of its keyframes from the start of the video, plus 0 and the
// end, where a cut without re-encoding may fall. One ffprobe pass over the packets of the first
// video stream finds them; the list is kept in the video's editor package ("cutpoints.bin") and in
// a short process-wide memory list, and the scan notes the last packet's time for the filmstrip.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "editor/video_info.h"
#include "media/timed_tool_run.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::video_edit {

// Seconds from the start of the video, ascending, first 0, last the duration, no two neighbours
// closer than a microsecond.
using CutPoints = std::vector<double>;

inline constexpr std::string_view kCutpointsFileName = "cutpoints.bin";
inline constexpr std::string_view kCutpointsMagic = "LMCUTS01";
inline constexpr std::size_t kMaxKeyframes = 2'000'000;
inline constexpr double kCutPointSpacing = 0.000001;

// ---- the memory lists -----------------------------------------------------------------------------

// A file in one state: its path, size and modification time (seconds, nanoseconds).
struct FileState {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;

  bool operator==(const FileState&) const = default;
};

// The state the file is in now, or the system's text.
Result<FileState> file_state(const std::string& path);

// The last eight files of a kind, oldest first, behind a mutex held only for one lookup or change.
template <class T>
class FileStateList {
 public:
  static constexpr std::size_t kCapacity = 8;

  std::optional<T> find(const FileState& key) const {
    std::lock_guard lock(mutex_);
    for (const auto& [state, value] : entries_) {
      if (state == key) return value;
    }
    return std::nullopt;
  }
  // Drops every entry of the path (whatever its state), then the oldest when eight remain.
  void insert(FileState key, T value) {
    std::lock_guard lock(mutex_);
    entries_.remove_if([&](const auto& e) { return e.first.path == key.path; });
    if (entries_.size() >= kCapacity) entries_.pop_front();
    entries_.emplace_back(std::move(key), std::move(value));
  }
  void remove_path(const std::string& path) {
    std::lock_guard lock(mutex_);
    entries_.remove_if([&](const auto& e) { return e.first.path == path; });
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::list<std::pair<FileState, T>> entries_;
};

// The cut points of the last scanned or loaded videos.
FileStateList<CutPoints>& keyframe_cache();
// The time of the last packet (keyframe or not) each of the last scans saw: the last real picture.
FileStateList<double>& last_frame_record();

// ---- ffprobe's packet table -----------------------------------------------------------------------

// ffprobe's arguments before the file: pts_time and flags of every packet of the first video stream.
const std::vector<std::string>& packet_arguments();

// What the packet lines said.
struct PacketScan {
  std::vector<double> keyframes;  // in stream order, relative, at least 0
  bool any_in_range = false;
  double last_packet_time = 0;
};

// Reads ffprobe's packet lines ("pts_time,flags") as they arrive. A packet counts when its time
// less the start lies in [−1 µs, duration); it is a keyframe when any field holds a K.
class PacketReader {
 public:
  PacketReader(double duration, double start_time, std::shared_ptr<media::DataClock> clock = nullptr)
      : duration_(duration), start_time_(start_time), clock_(std::move(clock)) {}

  // Takes the next bytes of the output; an error (text that is no UTF-8) means stop reading.
  Status feed(std::string_view bytes);
  // The last line without its line end, then what the lines said, or why they are refused.
  Result<PacketScan> finish();

 private:
  Status line(std::string_view text);

  double duration_;
  double start_time_;
  std::shared_ptr<media::DataClock> clock_;
  std::string partial_;
  bool partial_too_long_ = false;
  bool too_many_ = false;  // once set, the rest is only read
  PacketScan scan_;
};

// The collected keyframes with 0 and the duration added, sorted, and values within a microsecond of
// the last one kept dropped. The end always stays: a keyframe just before it gives way to it.
CutPoints cut_points_from_keyframes(std::vector<double> keyframes, double duration);

// ---- cutpoints.bin --------------------------------------------------------------------------------

std::string encode_cutpoints(const CutPoints& points);
// The list when the file is whole and fits a video of `duration`: the magic, at least two values,
// finite, within [0, duration], strictly rising, first exactly 0 and last exactly the duration.
std::optional<CutPoints> decode_cutpoints(std::string_view bytes, double duration);

// ---- the scan -------------------------------------------------------------------------------------

// The cut points of the file, from the memory list or from one ffprobe pass (its budget grows with
// the duration; the flag cancels it).
Result<CutPoints> scan_keyframes(double duration, double start_time, const std::string& path,
                                 std::shared_ptr<const std::atomic<bool>> cancel);

// The package's valid "cutpoints.bin", else a scan written into the package (not after a cancel).
Result<CutPoints> stored_keyframes(const std::string& path, const editor::VideoEditInfo& info,
                                   const std::filesystem::path& editor_root,
                                   std::shared_ptr<const std::atomic<bool>> cancel);

// Command: the cut points of the asset's video; cancelled by cancel_media_analysis with the request id.
Result<CutPoints> video_keyframes(CatalogState& state, std::int64_t asset_id,
                                  std::optional<std::string> request_id);

}  // namespace lumora::video_edit
