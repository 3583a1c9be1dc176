// Converting a video to an H.264/AAC MP4 beside it, in one of three qualities whose ffmpeg command the
// user may replace within strict rules; and the registry through which a running conversion (or the
// M4A conversion, which shares it) is cancelled by its request id.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/process.h"

namespace lumora::media {

inline constexpr const char* kConversionCancelled = "Konvertierung abgebrochen";
inline constexpr std::size_t kMaxEncodingCommandBytes = 16384;

// "high", "standard" and "small" with their ffmpeg command templates.
const Json& video_quality_preset_templates();

// The words of `text` split as a POSIX shell splits them (blanks, single and double quotes,
// backslashes); nothing for an open quote or a trailing backslash.
std::optional<std::vector<std::string>> split_shell_words(std::string_view text);

// The option words between "ffmpeg -i {input}" and "{output}", or the German reason the command is
// refused. The placeholders are never replaced: only the options between them are used.
Result<std::vector<std::string>> validate_encoding_command(std::string_view command);

// The arguments of `quality` (which must be a preset key), from `command` when given, else from the
// preset.
Result<std::vector<std::string>> video_quality_presets(std::string_view quality,
                                                       const std::optional<std::string>& command);

// The command's answer: null when the command is accepted, else the reason.
Json validate_video_encoding_command(const std::string& command);

namespace conversion {

using Flag = std::shared_ptr<std::atomic<bool>>;

// A running conversion's entry in the registry, removed when the job ends. A cancel that came
// before the job began has left the entry set, so the job starts cancelled.
class Job {
 public:
  // Without an id a new random one is used.
  static Job begin(std::optional<std::string> request_id);
  Job(Job&& other) noexcept;
  Job& operator=(Job&&) = delete;
  Job(const Job&) = delete;
  ~Job();

  const std::string& request_id() const { return id_; }
  const Flag& flag() const { return flag_; }

 private:
  Job(std::string id, Flag flag) : id_(std::move(id)), flag_(std::move(flag)) {}
  std::string id_;
  Flag flag_;
};

// Sets the flag of the id's entry, making one when there is none.
void cancel(const std::string& request_id);
// "Konvertierung abgebrochen" when the flag is set.
Status check(const std::shared_ptr<const std::atomic<bool>>& flag);

}  // namespace conversion

// The command `cancel_media_conversion`.
Json cancel_media_conversion(const std::string& request_id);

// What a conversion child left: the first 64 KiB of each stream and how it ended.
struct ConversionRun {
  std::string out;
  std::string err;
  platform::ExitStatus status;
};

// What a caller adds to a conversion run.
struct ConversionRunOptions {
  // Set when the child could not be started (the error is then the system's text).
  bool* start_failed = nullptr;
  // Runs once a child killed by the cancel (or a failed wait) is reaped, on the reaping thread: the
  // place to remove what the child was writing, which it can then no longer recreate.
  std::function<void()> after_kill;
  // For probes only (the encode has no limit): reaching it kills the child and gives the message.
  std::optional<std::chrono::nanoseconds> time_limit;
  std::string timeout_message;
};

// Runs the command with nothing on standard input and both outputs drained, looking at the flag every
// 20 ms: a set flag kills the child at once ("Konvertierung abgebrochen") and leaves the reaping to a
// thread of its own. A start failure or a failed wait is the system's text.
Result<ConversionRun> conversion_job_thread(const platform::Command& command,
                                            const std::shared_ptr<const std::atomic<bool>>& flag,
                                            ConversionRunOptions extra = {});

// Removes a temporary output now, or in the background (retrying) when that fails.
void discard_temporary_output(const std::string& path);

// The output name for a source file name: "<name>.mp4", then "<stem>-<n>[.<ext>].mp4" for
// n = 1 … 9999.
std::string mp4_output_name(std::string_view file_name, int n);

// Converts the video at `source` into a new MP4 beside it and answers the MP4's path. The encode
// writes a hidden temporary file that is renamed, without replacing anything, to the first free
// name; a failed or cancelled conversion leaves no file behind.
Result<std::string> convert_video_file_to_mp4_with_command(
    const std::string& source, std::string_view quality, const std::optional<std::string>& command,
    const std::shared_ptr<const std::atomic<bool>>& flag);

}  // namespace lumora::media
