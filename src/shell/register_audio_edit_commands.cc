/*
 * Registers the commands that read, mark, cut and convert the audio of one asset. Every entry is
 * asynchronous and on the blocking pool, so none of them holds up the command thread, and none is
 * kept in arrival order by it. Each takes the asset as assetId; the argument list must follow the
 * parameter order of the bound function.
 */
#include "audio_edit/m4a.h"
#include "audio_edit/markers.h"
#include "audio_edit/preview_samples.h"
#include "audio_edit/region_export.h"
#include "audio_edit/trim.h"
#include "audio_edit/waveform.h"
#include "shell/command.h"

namespace lumora::shell {

void register_audio_edit_commands(CommandTable& table) {
  // Both run ffmpeg: on the blocking pool.
  table.add_async("audio_waveform",
                  handler(&audio_edit::audio_waveform, app(), state(), arg<std::int64_t>("assetId"),
                          arg<std::optional<std::string>>("requestId"), arg<std::optional<double>>("start"),
                          arg<std::optional<double>>("end")),
                  Pool::Blocking);
  // The time is required: one call asks for the samples at a single point.
  table.add_async(
      "audio_preview_samples",
      handler(&audio_edit::audio_preview_samples, state(), arg<std::int64_t>("assetId"), arg<double>("time")),
      Pool::Blocking);
  // The encode takes as long as the track: on the blocking pool, cancelled by cancel_media_conversion.
  table.add_async("convert_asset_to_m4a",
                  handler(&audio_edit::convert_asset_to_m4a, app(), state(), arg<std::int64_t>("assetId"),
                          arg<std::optional<std::string>>("requestId")),
                  Pool::Blocking);
  // Markers open a catalogue connection; exports and the trim run ffmpeg once per region.
  table.add_async("audio_marker_state",
                  handler(&audio_edit::audio_marker_state, state(), arg<std::int64_t>("assetId")),
                  Pool::Blocking);
  // Besides the asset id the page sends a catalogue path and a source path; the whole marker list
  // travels in one call.
  table.add_async("save_audio_markers",
                  handler(&audio_edit::save_audio_markers, state(), arg<std::int64_t>("assetId"),
                          arg<std::string>("catalogPath"), arg<std::string>("sourcePath"),
                          arg<std::vector<audio_edit::AudioMarker>>("markers")),
                  Pool::Blocking);
  // jobId is mandatory here, while audio_waveform and convert_asset_to_m4a accept a call without a
  // requestId.
  table.add_async("export_audio_regions",
                  handler(&audio_edit::export_audio_regions, app(), state(), arg<std::int64_t>("assetId"),
                          arg<std::vector<audio_edit::AudioRegion>>("regions"), arg<std::string>("jobId"),
                          arg<bool>("reencode")),
                  Pool::Blocking);
  // Both ends must be given, unlike the optional start and end of audio_waveform.
  table.add_async("trim_audio_asset",
                  handler(&audio_edit::trim_audio_asset, app(), state(), arg<std::int64_t>("assetId"),
                          arg<double>("start"), arg<double>("end")),
                  Pool::Blocking);
}

}  // namespace lumora::shell
