/*
 * Asks ffprobe for the duration of a file and accepts the printed text only when it is a finite
 * number above zero.
 */
#include "audio_edit/duration.h"

#include <cmath>

#include "audio_edit/audio_tools.h"
#include "core/utf8.h"
#include "media/media_tools.h"
#include "media/timed_tool_run.h"
#include "media/tool_output.h"
#include "platform/process.h"

namespace lumora::audio_edit {

namespace {

constexpr std::size_t kOutputLimit = 4096;

}  // namespace

std::optional<double> duration_from_output(std::string_view output) {
  std::string text = to_utf8_lossy(output);
  // Text that does not parse becomes 0 and is refused below along with zero and negative values:
  // "187.25" and a line feed give 187.25, "N/A" gives nothing.
  double value = media::parse_number<double>(trim_unicode_whitespace(text)).value_or(0.0);
  if (!std::isfinite(value) || !(value > 0)) return std::nullopt;
  return value;
}

Result<double> duration(const std::string& path) {
  auto ffprobe = media::media_tool_command("ffprobe");
  if (!ffprobe) return ffprobe.error();
  platform::Command command = *ffprobe;
  command.add_args({"-v", "error", "-select_streams", "a:0", "-show_entries", "format=duration", "-of",
                    "default=noprint_wrappers=1:nokey=1", path});
  auto output = media::run_media_tool_timed<std::string>(
      std::move(command), media::kFixedToolBudget, nullptr, nullptr,
      [](platform::Fd out) { return read_at_most(out, kOutputLimit); });
  if (!output) return output.error();
  // A run that succeeds without printing a usable number gets its own message; errors of the run
  // itself were passed on unchanged above.
  if (auto seconds = duration_from_output(*output)) return *seconds;
  return Error("Die Audiodauer konnte nicht ermittelt werden");
}

}  // namespace lumora::audio_edit
