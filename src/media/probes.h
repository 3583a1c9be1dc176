// Asking ffprobe about audio and video files and storing the answers: the tags and duration of
// music, the pixel size of a video, and codec, container and duration of a video for search.
//
// Probes never fail their caller for lack of data: a failed ffprobe run gives absent values and
// only database errors are reported.
#pragma once

#include "core/text.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/process.h"

namespace lumora::media {

// Tags of a media file; each maps to the column of the same name in audio_metadata.
struct AudioTags {
  std::optional<std::string> artist{};
  std::optional<std::string> album{};
  std::optional<std::string> title{};
  std::optional<std::string> album_artist{};
  std::optional<std::string> track{};
  std::optional<std::string> disc{};
  std::optional<std::string> date{};
  std::optional<std::string> genre{};
  std::optional<std::string> composer{};
  std::optional<std::string> comment{};
  std::optional<std::string> duration{};  // duration text, "m:ss"

  bool operator==(const AudioTags&) const = default;
};

// Version of the metadata readers; rows below it are read again.
inline constexpr std::int64_t kMetadataVersion = 3;
// Version of the video-dimension probe.
inline constexpr std::int64_t kVideoDimensionsVersion = 1;
// Time limit of every ffprobe call of the metadata readers.
inline constexpr std::chrono::seconds kProbeTimeLimit{8};

// A decimal number as the tools print it ("245.5", "-1", "1e3"); the whole text must be the
// number. Not trimmed.
std::optional<double> parse_decimal(std::string_view text);

// Whole seconds (halves away from zero) as minutes, ":" and two-digit seconds, without hours:
// 59.5 → "1:00", 3725.4 → "62:05". Absent for a value that is not finite or is negative.
std::optional<std::string> duration_text(double seconds);

// "m:ss", "h:mm:ss" or plain seconds back to seconds: parse_duration_text of core/text.h.
using lumora::parse_duration_text;

// The finished ffprobe run.
struct ProbeOutput {
  platform::ExitStatus status;
  std::string out;
  std::string err;
};

// Runs ffprobe with `args` and then `path`, with a time limit and an optional cancel flag; on the
// editor-package worker thread also niced, registered and held while the preparation is paused.
// The exit status is not judged here. Errors: the not-found message, "ffprobe konnte nicht
// gestartet werden: {}", "Vorschauerzeugung abgebrochen", "Video-Prüfung nach Zeitlimit
// übersprungen", or the system's text when waiting fails.
Result<ProbeOutput> run_video_probe(const std::string& path, const std::vector<std::string>& args,
                                    std::chrono::nanoseconds limit,
                                    std::shared_ptr<const std::atomic<bool>> cancel_flag = {});

// The tags and duration of a media file; all absent when ffprobe fails.
AudioTags read_media_metadata(const std::string& path);
// The same, from ffprobe's "default=noprint_wrappers=1" answer.
AudioTags parse_media_metadata(std::string_view output);
// read_media_metadata on a thread of its own (without one, when the answer is asked for): a caller
// that has just finished writing the file starts it and goes on with its own work meanwhile. Not
// for the editor preparation's worker, whose probes are niced and held: another thread's are not.
std::future<AudioTags> read_media_metadata_early(const std::string& path);

// Writes the asset's audio_metadata row (metadata version 3) and marks the asset as read.
Status store_audio_metadata(db::Connection& db, std::int64_t asset_id, const AudioTags& tags);

// Width and height of the first video stream, or nothing.
std::optional<std::pair<std::uint32_t, std::uint32_t>> video_dimensions(const std::string& path);
// The same, from ffprobe's "csv=p=0" answer.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_video_dimensions(std::string_view output);

// The ffprobe answer with codec, container and duration of a video; nothing when the probe fails.
std::optional<Json> probe_video_search_metadata(const std::string& path);
// Probes codec, container and duration and stores them; a failed probe stores nothing.
Status store_video_search_metadata(db::Connection& db, std::int64_t asset_id, const std::string& path);
// Stores codec, raw container name and, when the answer has one, the duration text.
Status persist_video_search_metadata(db::Connection& db, std::int64_t asset_id, const Json& answer);

// What recording a new video asks of ffprobe, answered by one run instead of three: the tags and
// duration as read_media_metadata gives them, the codec and container answer as
// probe_video_search_metadata gives it, and the size as video_dimensions gives it.
struct VideoCatalogFacts {
  AudioTags tags;
  Json search;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dimensions;
};
// Nothing when the run fails or its answer is not JSON (invalid UTF-8 in a tag, say): the three
// probes then tell what they tell.
std::optional<VideoCatalogFacts> probe_video_catalog_facts(const std::string& path);
// The same from that run's JSON answer.
std::optional<VideoCatalogFacts> video_catalog_facts_from_probe(std::string_view output);

// A short container label for display: "MP4", "MOV", "MATROSKA", "MTS".
std::string video_container_label(std::string_view format_name, std::string_view extension);

}  // namespace lumora::media
