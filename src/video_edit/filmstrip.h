// The small still pictures along the cut editor's timeline: a JPEG of at most 192 × 108 pixels for
// a time of a video, handed to the page as a data URL. A frame comes from the video's editor
// package, else from a process-wide memory list, else from one ffmpeg run, and is then kept in
// both. Times beyond the last picture that can be decoded get that last picture; its time is found
// once with the keyframe scan and remembered in the package's "video-info.json".
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "editor/video_info.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::video_edit {

inline constexpr std::string_view kFrameUrlPrefix = "data:image/jpeg;base64,";
inline constexpr std::size_t kFilmstripCacheBytes = 25'165'824;
inline constexpr std::size_t kFilmstripCacheEntries = 1'024;
inline constexpr std::size_t kFilmstripMaxTimes = 32;

// t × 1000 rounded half away from zero; negative and NaN times give 0, huge ones the largest key.
std::uint64_t filmstrip_time_key(double t);

// One frame of one file in one state.
struct FilmstripKey {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> modified;  // seconds, nanoseconds
  std::uint64_t time_key = 0;

  bool operator==(const FilmstripKey&) const = default;
};

// Frames least recently used first, at most 24 MiB of text and 1,024 entries. The mutex is held
// only for one lookup or one insert.
class FilmstripCache {
 public:
  // A copy of the frame; the entry becomes the most recently used.
  std::optional<std::string> find(const FilmstripKey& key);
  // Replaces an entry of the same key and drops the least recently used beyond the limits. Frames
  // that are empty or longer than 512,000 bytes are not kept.
  void insert(FilmstripKey key, std::string frame);
  void clear();
  std::size_t size() const;
  std::size_t total_bytes() const;

 private:
  mutable std::mutex mutex_;
  std::list<std::pair<FilmstripKey, std::string>> entries_;
  std::size_t total_ = 0;
};

FilmstripCache& filmstrip_cache();

// The JSON library's own text of a reading or writing error.
std::string json_error_text(const std::exception& error);

// One ffmpeg run: the picture at `time`, or in end mode the last picture of the ten seconds before
// it (decoded in reverse). The bytes ffmpeg wrote (at most 512,000; maybe none).
Result<std::string> extract_filmstrip_frame(const std::string& path, bool end_mode,
                                            std::shared_ptr<const std::atomic<bool>> stop, double time);

// The time of the video's last real picture: the record's, else the one the last keyframe scan of
// this file state noted, else a fresh scan's.
Result<double> last_real_frame_time(const std::string& path, const editor::VideoEditInfo& info,
                                    std::shared_ptr<const std::atomic<bool>> stop);

// The frame of `time` as a data URL, through package, memory and ffmpeg; a made frame is written
// into the package under `editor_root` (when given) and kept in memory.
Result<std::string> filmstrip_frame_stored(const std::string& path,
                                           const std::optional<std::filesystem::path>& editor_root,
                                           std::shared_ptr<const std::atomic<bool>> stop, double time);

// Command: the frames of the times (eight evenly spread over [start, end) without them).
Result<Json> video_filmstrip(const CatalogState& state, std::int64_t asset_id, double start, double end,
                             std::optional<std::vector<double>> times);

}  // namespace lumora::video_edit
