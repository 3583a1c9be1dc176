/*
 * Pulls one JPEG preview out of a video, or the embedded cover out of an audio file, by running
 * ffmpeg into a temporary folder named after this process. For videos, a duration from the probe
 * or the caller picks the seek positions, which are tried in turn within one shared time budget
 * until a frame is bright enough. For audio, a stream probe first decides whether there is a cover
 * at all. A successful result hands the folder to the caller, who must call remove() on it;
 * failures after the folder exists remove it here. The parsers of probe output work on text alone
 * and start no process.
 */
#include "media/video_frames.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "core/file_types.h"
#include "core/json.h"
#include "core/text.h"
#include "core/uuid.h"
#include "media/image_input.h"
#include "media/media_tools.h"
#include "media/probes.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::media {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Deletes the whole folder, not just the image. The empty check keeps a default-constructed value
// from reaching remove_all, and errors are dropped because a later run clears leftovers. A second
// call finds nothing and does no harm.
void TempPreviewFile::remove() const {
  std::error_code ec;
  if (!folder.empty()) fs::remove_all(folder, ec);
}

// The prefix must begin with "lumora-" and end with "-", or remove_abandoned_temp_folders will not
// recognise the folder after a crash.
Result<std::string> make_named_temp_folder(const std::string& prefix) {
  // What killed runs left is cleared once, when this run first needs a folder of its own.
  static std::once_flag cleared;
  // Callers on other threads wait here until the first cleanup has finished.
  std::call_once(cleared, remove_abandoned_temp_folders);
  std::error_code ec;
  // The process's id in the name: a folder whose process is gone is left over, whoever finds it.
  fs::path folder =
      fs::temp_directory_path(ec) / (prefix + std::to_string(::getpid()) + "-" + new_uuid_string());
  // Must come before create_directories: on failure the temp path is empty, and the folder would
  // be created relative to the working directory.
  if (ec) return Error(ec.message());
  fs::create_directories(folder, ec);
  if (ec) return Error(ec.message());
  platform::set_permissions(folder.string(), 0777 & ~platform::current_umask());
  return folder.string();
}

void remove_abandoned_temp_folders() {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return;
  // Folders are collected first and deleted after the loop, since removing entries while iterating
  // leaves it unspecified what the iterator still sees.
  std::vector<fs::path> abandoned;
  for (fs::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("lumora-")) continue;
    // "lumora-<kind>-<pid>-<uuid>": the pid is the last run of digits before the uuid's 36 letters.
    if (name.size() < 38 || name[name.size() - 37] != '-') continue;
    // For "lumora-video-4711-<uuid>" this cuts the 36 letters and their dash, leaving
    // "lumora-video-4711"; the part after the last dash is then "4711". Kinds with dashes of their
    // own, such as "audio-cover", work the same way.
    const std::string head = name.substr(0, name.size() - 37);
    const auto dash = head.rfind('-');
    if (dash == std::string::npos || dash + 1 == head.size()) continue;
    const std::string digits = head.substr(dash + 1);
    // At most nine digits keeps the number below 1,000,000,000, so stol cannot throw and the cast
    // to pid_t cannot overflow.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        digits.size() > 9)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // Signal 0 delivers nothing and only tests for existence. Only ESRCH proves the process is
    // gone; EPERM means it runs under another user, so the folder stays. A reused pid also keeps
    // the folder until a later run.
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    // Without following links, a symlink with a matching name is not a directory and is skipped,
    // as is a folder of another user.
    auto st = platform::file_status(it->path().string(), platform::Links::NoFollow);
    if (st && st->is_directory() && st->owner == ::getuid()) abandoned.push_back(it->path());
  }
  for (const auto& folder : abandoned) fs::remove_all(folder, ec);
}

// Seek positions in seconds, in the order they are tried. An unknown duration gives 3, 1, 0; 2.4 s
// gives 0.8, 1.6, 0; 10 s gives 3, 6, 9, 0. A position equal to the duration is left out, so 9 s
// gives 3, 6, 0. The closing 0 is the fallback when later frames are dark or cannot be read.
std::vector<double> video_frame_positions(std::optional<double> duration) {
  if (!duration) return {3, 1, 0};
  double d = *duration;
  if (d <= 3) return {std::max(d / 3, 0.01), 2 * d / 3, 0};
  std::vector<double> positions;
  for (double p : {3.0, 6.0, 9.0, 12.0}) {
    if (p < d) positions.push_back(p);
  }
  positions.push_back(0);
  return positions;
}

// The spare second allows for a length that is slightly too long: above 13 s, a real duration up
// to one second shorter still exceeds 12 and gives the same list. So 13 is not settled, 13.5 is.
bool frame_positions_settled_by(double length) {
  // Above 12 s the positions no longer depend on the duration.
  return std::isfinite(length) && length - 1 > 12;
}

// to_chars ignores the locale and the fixed format rules out exponents, so ffmpeg gets "0.8" and
// not "0,8" or "8e-01". A value too long for the buffer becomes "0", the start of the video.
std::string seek_position_text(double seconds) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

namespace {

// Covers all seek positions of one video together, not each ffmpeg run.
constexpr auto kFrameBudget = std::chrono::seconds(30);
constexpr auto kCoverBudget = std::chrono::seconds(15);

// Mean of (212 R + 715 G + 73 B) / 1000 over the frame reduced to fit 64 × 64; absent when the
// file cannot be decoded (the frame is then taken as it is).
std::optional<std::uint64_t> frame_brightness(const std::string& file) {
  DecodeControl control;
  auto decoded = decode_image_file(file, 64, control);
  if (!decoded || decoded->avif) return std::nullopt;
  auto small = fit_within(decoded->image, 64);
  if (!small) return std::nullopt;
  auto rgb = rgb8_in_memory(*small, control);
  if (!rgb) return std::nullopt;
  {
    const auto* pixels = static_cast<const std::uint8_t*>(rgb->data());
    std::size_t size = static_cast<std::size_t>(rgb->width()) * static_cast<std::size_t>(rgb->height());
    // An empty image counts as fully bright, so it is accepted and the division below never sees
    // zero.
    if (size == 0) return 255;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint8_t* p = pixels + i * 3;
      // The weights add up to 1000, so white gives exactly 255. A pixel of (100, 50, 20) gives
      // 58410 / 1000 = 58, just under the limit of 60 used by the caller.
      sum += (212u * p[0] + 715u * p[1] + 73u * p[2]) / 1000u;
    }
    return sum / size;
  }
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

namespace {

Result<TempPreviewFile> extract_video_frame_since(const std::string& path, std::uint32_t max_edge,
                                                  std::shared_ptr<const std::atomic<bool>> cancel,
                                                  std::optional<double> duration, Clock::time_point started) {
  auto folder = make_named_temp_folder("lumora-video-");
  if (!folder) return folder.error();
  TempPreviewFile out{*folder, (fs::path(*folder) / "frame.jpg").string()};

  std::optional<std::string> last_error;
  for (double position : video_frame_positions(duration)) {
    std::string error;
    auto command = media_tool_command("ffmpeg");
    if (!command) {
      error = command.error_message();
    } else {
      // Placing -ss before -i seeks in the input instead of decoding everything up to the
      // position. max_edge sets the width, and -2 derives an even height from the aspect ratio:
      // 1920 × 1080 at 320 becomes 320 × 180. -y is needed because each position writes the same
      // file.
      command->add_args({"-hide_banner", "-loglevel", "error", "-nostdin", "-ss",
                         seek_position_text(position), "-i", path, "-frames:v", "1", "-vf",
                         "scale=" + std::to_string(max_edge) + ":-2", "-q:v", "3", "-y", out.file});
      command->stdout_mode = platform::Stdio::Inherit;
      command->stderr_mode = platform::Stdio::Inherit;
      platform::RunOptions options;
      options.poll_interval = std::chrono::milliseconds(50);
      options.cancel_flag = cancel;
      auto left = kFrameBudget - (Clock::now() - started);
      // A used-up budget would make the limit zero or negative; one nanosecond keeps it positive,
      // so the run ends as timed out.
      options.time_limit = std::max<std::chrono::nanoseconds>(left, std::chrono::nanoseconds(1));
      auto run = platform::run_command(*command, options);
      switch (run.end) {
        case platform::RunEnd::StartFailed:
          error = "ffmpeg konnte nicht gestartet werden: " + run.error;
          break;
        case platform::RunEnd::WaitFailed:
          error = run.error;
          break;
        case platform::RunEnd::TimedOut:
          error = "Video-Vorschau nach 30 Sekunden beendet";
          break;
        case platform::RunEnd::Cancelled:
          // A cancel noticed after the budget has run out is reported as the timeout.
          error = Clock::now() - started > kFrameBudget ? "Video-Vorschau nach 30 Sekunden beendet"
                                                        : kPreviewCancelledMessage;
          break;
        case platform::RunEnd::Exited:
          // ffmpeg can exit successfully without writing a frame, for instance when seeking past
          // the end, so the file is checked too.
          if (run.status.success() && exists(out.file)) {
            auto brightness = frame_brightness(out.file);
            if (!brightness || *brightness >= 60) return out;
            continue;  // too dark: the next position overwrites it
          }
          error = "ffmpeg konnte keine Video-Vorschau erzeugen";
          break;
      }
    }
    // The wording of the error decides whether the loop ends: cancel and timeout stop it, other
    // errors move on to the next position. Rewording those messages changes this behaviour.
    if (error.find("abgebrochen") != std::string::npos || error.find("Sekunden") != std::string::npos) {
      out.remove();
      return Error(error);
    }
    last_error = error;
  }
  // No position gave a bright frame, but a dark one left by an earlier attempt is still a usable
  // preview.
  if (exists(out.file)) return out;
  out.remove();
  return Error(last_error.value_or("Keine Video-Vorschau verfügbar"));
}

}  // namespace

Result<TempPreviewFile> extract_video_frame(const std::string& path, std::uint32_t max_edge,
                                            std::shared_ptr<const std::atomic<bool>> cancel) {
  // Taken before the probe, so its up to 8 seconds count against the 30-second budget.
  auto started = Clock::now();
  std::optional<double> duration;
  auto probe = run_video_probe(
      path, {"-v", "error", "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1:nokey=1"},
      std::chrono::seconds(8), cancel);
  if (probe) {
    auto value = parse_decimal_text(trim_ascii_whitespace(probe->out));
    // Anything but a finite, positive number leaves the duration unset, and the positions fall
    // back to 3, 1, 0.
    if (value && std::isfinite(*value) && *value > 0) duration = *value;
  }
  return extract_video_frame_since(path, max_edge, std::move(cancel), duration, started);
}

Result<TempPreviewFile> extract_video_frame(const std::string& path, std::uint32_t max_edge,
                                            std::shared_ptr<const std::atomic<bool>> cancel,
                                            std::optional<double> duration) {
  return extract_video_frame_since(path, max_edge, std::move(cancel), duration, Clock::now());
}

Result<bool> probe_audio_cover(const std::string& path, std::shared_ptr<const std::atomic<bool>> cancel) {
  auto probe = run_video_probe(path, {"-v", "error", "-show_entries", "stream=codec_type", "-of", "json"},
                               std::chrono::seconds(10), std::move(cancel));
  if (!probe) {
    // The probe's time limit is recognised by its text and replaced with a message for this check;
    // other errors pass through unchanged.
    if (probe.error_message().find("Zeitlimit") != std::string::npos)
      return Error("Albumcover-Prüfung nach 10 Sekunden übersprungen");
    return probe.error();
  }
  if (!probe->status.success())
    return Error("Audiodatei konnte für die Albumcover-Prüfung nicht gelesen werden");
  return audio_cover_from_probe(probe->out);
}

// ffprobe lists an embedded cover as a video stream, so audio plus video means true and audio
// alone false. Without an audio stream the answer is an error, even if there is video.
Result<bool> audio_cover_from_probe(std::string_view probe_output) {
  auto parsed = parse_json(probe_output);
  if (!parsed) return Error("Albumcover-Prüfung: " + parsed.error_message());
  Json answer = std::move(*parsed);
  if (!answer.is_object() || !answer.contains("streams") || !answer["streams"].is_array())
    return Error("Albumcover-Prüfung: Streamdaten fehlen");
  bool audio = false, video = false;
  for (const auto& stream : answer["streams"]) {
    if (!stream.is_object()) continue;
    auto type = stream.find("codec_type");
    if (type == stream.end() || !type->is_string()) continue;
    if (*type == "audio") audio = true;
    if (*type == "video") video = true;
  }
  if (!audio) return Error("Albumcover-Prüfung: keine Audiospur gefunden");
  return video;
}

Result<TempPreviewFile> audio_cover_preview(const std::string& path, std::uint32_t max_edge,
                                            std::shared_ptr<const std::atomic<bool>> cancel) {
  auto has_cover = probe_audio_cover(path, cancel);
  if (!has_cover) return has_cover.error();
  // This exact message is what is_missing_audio_cover compares against, which tells a file without
  // a cover from a failed extraction.
  if (!*has_cover) return Error(kMissingAudioCoverMessage);
  return extract_audio_cover(path, max_edge, std::move(cancel));
}

Result<TempPreviewFile> extract_audio_cover(const std::string& path, std::uint32_t max_edge,
                                            std::shared_ptr<const std::atomic<bool>> cancel) {
  auto folder = make_named_temp_folder("lumora-audio-cover-");
  if (!folder) return folder.error();
  TempPreviewFile out{*folder, (fs::path(*folder) / "cover.jpg").string()};
  // Every failure once the folder exists must go through here, or the folder is left behind.
  auto fail = [&](std::string message) -> Result<TempPreviewFile> {
    out.remove();
    return Error(std::move(message));
  };
  auto command = media_tool_command("ffmpeg");
  if (!command) return fail(command.error_message());
  // Maps the first video stream, which in an audio file is the cover; no seek is needed for a
  // single picture.
  command->add_args({"-hide_banner", "-loglevel", "error", "-nostdin", "-i", path, "-map", "0:v:0",
                     "-frames:v", "1", "-vf", "scale=" + std::to_string(max_edge) + ":-2", "-q:v", "3", "-y",
                     out.file});
  command->stdout_mode = platform::Stdio::Inherit;
  command->stderr_mode = platform::Stdio::Inherit;
  platform::RunOptions options;
  options.poll_interval = std::chrono::milliseconds(40);
  options.cancel_flag = cancel;
  options.time_limit = kCoverBudget;
  auto run = platform::run_command(*command, options);
  switch (run.end) {
    case platform::RunEnd::StartFailed:
      return fail("ffmpeg konnte das Albumcover nicht lesen: " + run.error);
    case platform::RunEnd::WaitFailed:
      return fail(run.error);
    case platform::RunEnd::TimedOut:
    case platform::RunEnd::Cancelled:
      return fail("Albumcover-Vorschau abgebrochen");
    case platform::RunEnd::Exited:
      break;
  }
  if (run.status.success() && exists(out.file)) return out;
  return fail("Eingebettetes Albumcover konnte nicht decodiert werden");
}

bool is_missing_audio_cover(const std::string& path, const std::string& error) {
  return is_audio_extension(extension_from_name(path)) && error == kMissingAudioCoverMessage;
}

// Unlike the cover check, missing streams are no error here: the summary then simply reports no
// video and no audio codec.
Result<StreamSummary> stream_summary_from_probe(std::string_view probe_output) {
  auto parsed = parse_json(probe_output);
  if (!parsed) return Error("Audiospur-Prüfung: " + parsed.error_message());
  Json answer = std::move(*parsed);
  if (!answer.is_object()) return Error("Audiospur-Prüfung: Streamdaten fehlen");
  StreamSummary summary;
  if (auto streams = answer.find("streams"); streams != answer.end() && streams->is_array()) {
    for (const auto& stream : *streams) {
      if (!stream.is_object()) continue;
      auto type = stream.find("codec_type");
      if (type == stream.end() || !type->is_string()) continue;
      if (*type == "video") summary.has_video = true;
      if (*type != "audio" || summary.first_audio_codec) continue;
      auto codec = stream.find("codec_name");
      // A first audio stream without a codec name is stored as an empty string, so the field still
      // shows that audio exists and a later stream cannot take its place.
      summary.first_audio_codec =
          codec != stream.end() && codec->is_string() ? codec->get<std::string>() : "";
    }
  }
  if (auto format = answer.find("format"); format != answer.end() && format->is_object()) {
    // ffprobe writes the duration as a JSON string such as "12.480000", so a plain number is not
    // accepted.
    if (auto duration = format->find("duration"); duration != format->end() && duration->is_string()) {
      auto value = parse_decimal_text(trim_ascii_whitespace(duration->get<std::string>()));
      if (value && std::isfinite(*value) && *value > 0) summary.duration = *value;
    }
  }
  return summary;
}

}  // namespace lumora::media
