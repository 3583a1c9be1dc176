/*
 * Cuts a tenth of a second out of a sound file with ffmpeg and hands it back as Base64. The asset
 * lookup comes first, then the position check, then a timed tool run whose output pipe is read by
 * read_block. A block refused there is reported through a refusal shared with the caller, beside
 * the result of the run itself.
 */
#include "audio_edit/preview_samples.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "audio_edit/audio_tools.h"
#include "core/base64.h"
#include "media/media_tools.h"
#include "media/timed_tool_run.h"
#include "platform/process.h"

namespace lumora::audio_edit {

namespace {

// One byte more than a block may have, so that an overlong one is noticed without reading it all.
Result<std::string> read_block(platform::Fd out, const ReaderRefusal& refusal) {
  auto data = read_at_most(out, kPreviewBytes + 1);
  if (!data) return data;
  // The text goes into the shared refusal as well as into the returned error, so that
  // refusal_first can weigh it against whatever the tool run reports.
  if (auto checked = check_preview_block(*data); !checked) {
    *refusal = checked.error_message();
    return checked.error();
  }
  return data;
}

}  // namespace

LUMORA_JSON_FIELDS(PreviewSamples, pcm, sample_rate, channels)

Status check_preview_block(std::string_view block) {
  // An empty block passes, as 0 is a whole number of frames; 19,200 bytes pass too, while 19,198
  // fail because 2 bytes of a frame are left over.
  if (block.size() > kPreviewBytes || block.size() % 4 != 0) return Error("Ungültige Länge der Mithörprobe");
  return success();
}

Result<PreviewSamples> preview_samples(const std::string& path, double time) {
  if (!std::isfinite(time) || time < 0) return Error("Ungültige Mithörposition");
  auto ffmpeg = media::media_tool_command("ffmpeg");
  if (!ffmpeg) return ffmpeg.error();
  char position[64];
  std::snprintf(position, sizeof position, "%.6f", time + 0.0);  // -0 as 0
  platform::Command command = *ffmpeg;
  command.add_args({"-v",
                    "error",
                    "-ss",
                    position,
                    "-i",
                    path,
                    "-t",
                    "0.1",
                    "-map",
                    "0:a:0",
                    "-vn",
                    "-ac",
                    "2",
                    "-ar",
                    "48000",
                    "-af",
                    "asetpts=PTS-STARTPTS",
                    "-f",
                    "s16le",
                    "pipe:1"});
  // The reader's lambda holds a copy of this handle, so both sides see the same text.
  auto refusal = make_reader_refusal();
  auto block = refusal_first(media::run_media_tool_timed<std::string>(
                                 std::move(command), media::kFixedToolBudget, nullptr, nullptr,
                                 [refusal](platform::Fd out) { return read_block(std::move(out), refusal); }),
                             refusal);
  if (!block) return block.error();
  // Rate and channel count repeat -ar and -ac above; kPreviewBytes and the frame size of 4 depend
  // on them too.
  return PreviewSamples{base64_encode(*block), 48000, 2};
}

Result<PreviewSamples> audio_preview_samples(CatalogState& state, std::int64_t asset_id, double time) {
  auto path = audible_asset_path(state, asset_id);
  if (!path) return path.error();
  return preview_samples(*path, time);
}

}  // namespace lumora::audio_edit
