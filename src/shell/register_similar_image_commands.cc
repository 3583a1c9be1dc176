#include "media/analysis_backfill.h"
#include "media/similar_images.h"
#include "shell/command.h"

namespace lumora::shell {

namespace {

// The job keeps the state alive after the command has answered, so it takes the shared record.
Status start_analysis_backfill_now(CatalogState& state, runtime::Runtime& app) {
  auto shared = app.try_state<CatalogState>();
  if (!shared || shared.get() != &state)
    return Error(Call::missing_state_message("state", "start_analysis_backfill"));
  return media::start_analysis_backfill(app, std::move(shared));
}

}  // namespace

void register_similar_image_commands(CommandTable& table) {
  table.add_sync(
      "find_similar_assets",
      handler(&media::find_similar_assets, state(), arg<std::int64_t>("assetId"),
              arg<std::optional<std::uint32_t>>("maxDistance"), arg<std::optional<std::uint64_t>>("limit")));
  table.add_async("start_analysis_backfill", handler(&start_analysis_backfill_now, state(), app()));
}

}  // namespace lumora::shell
