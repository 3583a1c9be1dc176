#include "media/preview_cache.h"
#include "media/thumbnail_backfill.h"
#include "shell/command.h"

namespace lumora::shell {

namespace {

// The backfill task keeps the state alive after the command has answered, so it takes the shared record.
Status start_thumbnail_backfill_now(CatalogState& state, runtime::Runtime& app) {
  auto shared = app.try_state<CatalogState>();
  if (!shared || shared.get() != &state)
    return Error(Call::missing_state_message("state", "start_thumbnail_backfill"));
  return media::start_thumbnail_backfill(app, std::move(shared));
}

}  // namespace

void register_thumbnail_commands(CommandTable& table) {
  table.add_async("start_thumbnail_backfill", handler(&start_thumbnail_backfill_now, state(), app()));
  table.add_async("refresh_asset_preview",
                  handler(&media::refresh_asset_preview, arg<std::int64_t>("id"), state()), Pool::Blocking);
  table.add_async("preview_data", handler(&media::preview_data, arg<std::int64_t>("id"), state()),
                  Pool::Blocking);
  table.add_sync("thumbnail_data", handler(&media::thumbnail_data, arg<std::int64_t>("id"), state()));
}

}  // namespace lumora::shell
