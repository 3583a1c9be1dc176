/*
 * Runs ffmpeg on one catalogued audio file and reduces the SRT it writes to the lines worth
 * showing. The asset is looked up first and checked by extension and presence on disk, so ffmpeg
 * starts only for files that qualify. An unsuitable file or a failed run gives an empty answer,
 * while a failing catalogue or an unavailable ffmpeg gives an error.
 */
#include "audio_analysis/text_track.h"

#include <algorithm>

#include "catalog/asset_record.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/utf8.h"
#include "media/media_tools.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::audio_analysis {
namespace {

bool is_text_line(std::string_view line) {
  std::string_view trimmed = trim_unicode_whitespace(line);
  if (trimmed.empty()) return false;
  if (std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return trimmed.find("-->") == std::string_view::npos;
}

}  // namespace

// The lines "1", "00:00:01,000 --> 00:00:04,000", "Hello", a blank one and "World" come out as
// "Hello", a line feed and "World".
std::string srt_to_text(std::string_view srt) {
  std::string out;
  bool first = true;
  while (!srt.empty()) {
    auto end = srt.find('\n');
    std::string_view line = srt.substr(0, end);
    srt = end == std::string_view::npos ? std::string_view() : srt.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_text_line(line)) continue;
    // The separator goes in front of each kept line but the first, so no line feed is added at the
    // end.
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

Result<std::optional<std::string>> read_audio_text_track(const CatalogState& state, std::int64_t asset_id,
                                                         std::chrono::nanoseconds limit) {
  using Answer = std::optional<std::string>;
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto asset = asset_by_id(*db, asset_id);
  if (!asset) return asset.error();
  *db = db::Connection();  // the run below may take long; hold no connection meanwhile
  if (!*asset) return Answer();
  const AssetRecord& record = **asset;
  if (!is_audio_extension(record.extension) || !platform::is_regular_file(record.path)) return Answer();

  auto ffmpeg = media::media_tool_command("ffmpeg");
  if (!ffmpeg) return ffmpeg.error();
  platform::Command command = *ffmpeg;
  command.add_args({"-v", "error", "-i"})
      .arg(record.path)
      .add_args({"-map", "0:s:0", "-c:s", "srt", "-f", "srt", "-"});
  command.stdout_mode = platform::Stdio::Pipe;
  command.stderr_mode = platform::Stdio::Pipe;
  platform::RunOptions options;
  options.time_limit = limit;
  // One byte past the cap tells an output that was cut from one that just fits.
  options.stdout_limit = kTextTrackOutputLimit + 1;
  options.stderr_limit = 65536;
  auto run = platform::run_command(command, options);
  // Output of exactly 4194304 bytes passes; a longer one reaches 4194305 and is refused whole, so
  // lyrics are not shown cut off in the middle.
  if (!run.succeeded() || run.out.size() > kTextTrackOutputLimit) return Answer();

  std::string text = srt_to_text(to_utf8_lossy(run.out));
  if (trim_unicode_whitespace(text).empty()) return Answer();
  return Answer(std::move(text));
}

Result<std::optional<std::string>> audio_text_track(const CatalogState& state, std::int64_t asset_id) {
  return read_audio_text_track(state, asset_id, kTextTrackTimeLimit);
}

}  // namespace lumora::audio_analysis
