/*
 * Registers the commands that poll background jobs for progress and the ones that cancel them. All
 * run on the command thread and so can be answered while a job works on another thread, though
 * each waits for the commands queued there before it.
 */
#include "catalog/catalog_state.h"
#include "shell/command.h"

namespace lumora::shell {

void register_catalog_state_commands(CommandTable& table) {
  table.add_sync("import_progress", handler(&import_progress, state()));
  table.add_sync("thumbnail_progress", handler(&thumbnail_progress, state()));
  table.add_sync("analysis_progress", handler(&analysis_progress, state()));
  table.add_sync("location_address_progress", handler(&location_address_progress, state()));
  table.add_sync("party_silence_progress", handler(&party_silence_progress, state()));
  table.add_sync("loudness_progress", handler(&loudness_progress, state()));

  table.add_sync("cancel_import", handler(&cancel_import, state()));
  // Three of the cancels, this one, party silence and loudness, take the app before the state; the
  // order must match the bound function.
  table.add_sync("cancel_thumbnail_backfill", handler(&cancel_thumbnail_backfill, app(), state()));
  table.add_sync("cancel_analysis_backfill", handler(&cancel_analysis_backfill, state()));
  table.add_sync("cancel_location_address_backfill", handler(&cancel_location_address_backfill, state()));
  table.add_sync("cancel_party_silence_analysis", handler(&cancel_party_silence_analysis, app(), state()));
  table.add_sync("cancel_loudness_analysis", handler(&cancel_loudness_analysis, app(), state()));
  table.add_sync("cancel_missing_search", handler(&cancel_missing_search, state()));
  table.add_sync("cancel_relink_search", handler(&cancel_relink_search, state()));
}

}  // namespace lumora::shell
