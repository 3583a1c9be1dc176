// A picture for files that have none of their own: one not-too-dark frame of a video, or the cover
// embedded in a music file, both made with ffmpeg into a fresh temporary folder that the caller
// removes (TempPreviewFile::remove, or a ScopedTempPreview).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lumora::media {

struct TempPreviewFile {
  std::string folder;
  std::string file;
  void remove() const;
};

inline constexpr const char* kMissingAudioCoverMessage = "Kein eingebettetes Albumcover vorhanden";

// The seek positions tried for a video of `duration` seconds (absent: unknown), in order.
std::vector<double> video_frame_positions(std::optional<double> duration);
// True when the positions tried for any clip at least this long minus one second are those of this
// length: a planned length then stands for the measured duration of the clip made to it.
bool frame_positions_settled_by(double length);
// A position as ffmpeg's -ss gets it: the shortest decimal that reads back the same, no exponent.
std::string seek_position_text(double seconds);

Result<TempPreviewFile> extract_video_frame(const std::string& path, std::uint32_t max_edge,
                                            std::shared_ptr<const std::atomic<bool>> cancel);
// The same with the duration already known (absent: unknown), without probing for it.
Result<TempPreviewFile> extract_video_frame(const std::string& path, std::uint32_t max_edge,
                                            std::shared_ptr<const std::atomic<bool>> cancel,
                                            std::optional<double> duration);
Result<TempPreviewFile> audio_cover_preview(const std::string& path, std::uint32_t max_edge,
                                            std::shared_ptr<const std::atomic<bool>> cancel);
// The same for a file already known to hold a picture stream, without probing for one.
Result<TempPreviewFile> extract_audio_cover(const std::string& path, std::uint32_t max_edge,
                                            std::shared_ptr<const std::atomic<bool>> cancel);
Result<bool> probe_audio_cover(const std::string& path, std::shared_ptr<const std::atomic<bool>> cancel);
// The same from ffprobe's JSON answer listing the streams' codec types.
Result<bool> audio_cover_from_probe(std::string_view probe_output);
bool is_missing_audio_cover(const std::string& path, const std::string& error);

// What one ffprobe answer in JSON with the streams' codec_type and codec_name and the format's
// duration tells: the first audio stream's codec ("" when it names none), whether a picture or
// video stream is there, and the duration when it is a positive finite number.
struct StreamSummary {
  std::optional<std::string> first_audio_codec;
  bool has_video = false;
  std::optional<double> duration;
};
Result<StreamSummary> stream_summary_from_probe(std::string_view probe_output);

// A folder "<prefix><pid>-<uuid>" in the system's temporary folder, made with all missing parents.
// The first call of a run first removes what killed runs left (remove_abandoned_temp_folders).
Result<std::string> make_named_temp_folder(const std::string& prefix);

// Removes the folders "lumora-<kind>-<pid>-<uuid>" of the user in the system's temporary folder
// whose process has ended: what a killed import or preview left behind.
void remove_abandoned_temp_folders();

}  // namespace lumora::media
