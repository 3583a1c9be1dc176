#include "audio_analysis/loudness.h"
#include "audio_analysis/party_silence.h"
#include "audio_analysis/party_silence_job.h"
#include "shell/command.h"

namespace lumora::shell {
namespace {

// The job keeps the state alive after the command has answered, so it takes the shared record.
Status start_loudness_analysis_now(runtime::Runtime& app, CatalogState& state,
                                   const std::vector<std::int64_t>& asset_ids) {
  auto shared = app.try_state<CatalogState>();
  if (!shared || shared.get() != &state)
    return Error(Call::missing_state_message("state", "start_loudness_analysis"));
  return audio_analysis::start_loudness_analysis(app, std::move(shared), asset_ids);
}

Status start_party_silence_analysis_now(runtime::Runtime& app, CatalogState& state,
                                        const std::vector<std::int64_t>& asset_ids) {
  auto shared = app.try_state<CatalogState>();
  if (!shared || shared.get() != &state)
    return Error(Call::missing_state_message("state", "start_party_silence_analysis"));
  return audio_analysis::start_party_silence_analysis(app, std::move(shared), asset_ids);
}

}  // namespace

void register_audio_analysis_commands(CommandTable& table) {
  table.add_async("start_loudness_analysis", handler(&start_loudness_analysis_now, app(), state(),
                                                     arg<std::vector<std::int64_t>>("assetIds")));
  table.add_sync("cached_loudness_gain",
                 handler(&audio_analysis::cached_loudness_gain, state(), arg<std::int64_t>("assetId")));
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
