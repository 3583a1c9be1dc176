/*
 * Registers the commands for audio tags, text tracks, loudness and party silence. Commands that
 * read or set a value go straight to audio_analysis, while the two that start a job pass through
 * wrappers that fetch the shared state record first. Entries marked Pool::Blocking run on the
 * blocking pool; the remaining synchronous commands share the command thread, and the two job
 * starts go to the async runtime.
 */
#include "audio_analysis/audio_tags.h"
#include "audio_analysis/external_analysis.h"
#include "audio_analysis/loudness.h"
#include "audio_analysis/party_silence.h"
#include "audio_analysis/party_silence_job.h"
#include "audio_analysis/text_track.h"
#include "shell/command.h"

namespace lumora::shell {
namespace {

// The job keeps the state alive after the command has answered, so it takes the shared record.
Status start_loudness_analysis_now(runtime::Runtime& app, CatalogState& state,
                                   const std::vector<std::int64_t>& asset_ids) {
  auto shared = app.try_state<CatalogState>();
  // Compares addresses: the job must hold the same state the command was given, and a missing or
  // different record ends in the missing-state message instead of a started job.
  if (!shared || shared.get() != &state)
    return Error(Call::missing_state_message("state", "start_loudness_analysis"));
  return audio_analysis::start_loudness_analysis(app, std::move(shared), asset_ids);
}

Status start_party_silence_analysis_now(runtime::Runtime& app, CatalogState& state,
                                        const std::vector<std::int64_t>& asset_ids) {
  auto shared = app.try_state<CatalogState>();
  // Same check as for loudness; only the command named in the message differs.
  if (!shared || shared.get() != &state)
    return Error(Call::missing_state_message("state", "start_party_silence_analysis"));
  return audio_analysis::start_party_silence_analysis(app, std::move(shared), asset_ids);
}

}  // namespace

void register_audio_analysis_commands(CommandTable& table) {
  // Waits while the open dialog is shown.
  table.add_sync("import_external_audio_analysis",
                 handler(&audio_analysis::import_external_audio_analysis, app(), state()));
  table.add_sync("audio_analysis",
                 handler(&audio_analysis::audio_analysis, state(), arg<std::int64_t>("assetId")));
  // Takes one field and one value, both as text, for a whole list of assets.
  table.add_sync("set_audio_metadata", handler(&audio_analysis::set_audio_metadata, state(),
                                               arg<std::vector<std::int64_t>>("assetIds"),
                                               arg<std::string>("field"), arg<std::string>("value")));
  // ffmpeg reads the whole file, which may lie on a slow share: off the command thread.
  table.add_sync("audio_text_track",
                 handler(&audio_analysis::audio_text_track, state(), arg<std::int64_t>("assetId")),
                 Pool::Blocking);

  table.add_async("start_loudness_analysis", handler(&start_loudness_analysis_now, app(), state(),
                                                     arg<std::vector<std::int64_t>>("assetIds")));
  table.add_sync("cached_loudness_gain",
                 handler(&audio_analysis::cached_loudness_gain, state(), arg<std::int64_t>("assetId")));
  // Asks about one asset and may hold a blocking thread until the answer is there;
  // start_party_silence_analysis takes a list and reports only whether the start succeeded.
  table.add_async("party_silence",
                  handler(&audio_analysis::party_silence, state(), arg<std::int64_t>("assetId")),
                  Pool::Blocking);
  table.add_async("start_party_silence_analysis", handler(&start_party_silence_analysis_now, app(), state(),
                                                          arg<std::vector<std::int64_t>>("assetIds")));
  table.add_async(
      "slideshow_audio_summary",
      handler(&audio_analysis::summarize_slideshow_audio, state(), arg<std::int64_t>("collectionId")),
      Pool::Blocking);
}

}  // namespace lumora::shell
