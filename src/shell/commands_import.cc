/*
 * Registers two catalogue jobs, an import and a metadata backfill, as asynchronous commands on the
 * blocking pool. Each goes through a small wrapper here that swaps the plain state reference for
 * the shared record and passes that on to the job.
 */
#include "import/import_job.h"
#include "import/metadata_backfill.h"
#include "shell/command.h"

namespace lumora::shell {

namespace {

// The job keeps the state alive after the command has answered, so it takes the shared record.
Status start_import_now(std::string path, std::optional<bool> refresh, CatalogState& state,
                        framework::Runtime& app) {
  auto shared = app.try_state<CatalogState>();
  // The state the command was given must be the registered one; a different or absent record would
  // tie the job to another catalogue, so the start is refused.
  if (!shared || shared.get() != &state) return Error(Call::missing_state_message("state", "start_import"));
  // An absent refresh counts as false.
  return import::start_import(app, std::move(shared), std::move(path), refresh.value_or(false));
}

Status start_metadata_backfill_now(CatalogState& state, framework::Runtime& app) {
  auto shared = app.try_state<CatalogState>();
  if (!shared || shared.get() != &state)
    return Error(Call::missing_state_message("state", "start_metadata_backfill"));
  return import::start_metadata_backfill(app, std::move(shared));
}

}  // namespace

void register_import_commands(CommandTable& table) {
  table.add_async("start_import",
                  handler(&start_import_now, arg<std::string>("path"), arg<std::optional<bool>>("refresh"),
                          state(), app()),
                  Pool::Blocking);
  table.add_async("start_metadata_backfill", handler(&start_metadata_backfill_now, state(), app()),
                  Pool::Blocking);
}

}  // namespace lumora::shell
