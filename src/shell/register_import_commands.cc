/*
 * Registers the commands that bring files into the catalogue and keep its folders in step with the
 * disk: import, source folder changes, the search for missing or relocated files, excluded folders
 * and the metadata backfill. Imports, searches and relinking run on the blocking pool, while most
 * folder edits go in through add_sync. Two commands start jobs that outlive their answer, so small
 * wrappers first turn the borrowed catalogue state into a shared handle.
 */
#include "import/dropped_files.h"
#include "import/import_job.h"
#include "import/metadata_backfill.h"
#include "import/missing_search.h"
#include "import/relink.h"
#include "import/source_folders.h"
#include "shell/command.h"

namespace lumora::shell {

namespace {

// The job keeps the state alive after the command has answered, so it takes the shared record.
Status start_import_now(std::string path, std::optional<bool> refresh, CatalogState& state,
                        runtime::Runtime& app) {
  // The reference in the parameter list cannot keep the catalogue alive, so the owning handle is
  // fetched from the runtime.
  auto shared = app.try_state<CatalogState>();
  // Both tests matter. An empty handle means there is no state to hold, and a different address
  // means the runtime now holds another catalogue than the one this command was given. In either
  // case no job starts.
  if (!shared || shared.get() != &state) return Error(Call::missing_state_message("state", "start_import"));
  // A missing refresh counts as false. The handle is moved into the job, so it must not be used
  // after this line.
  return import::start_import(app, std::move(shared), std::move(path), refresh.value_or(false));
}

Status start_metadata_backfill_now(CatalogState& state, runtime::Runtime& app) {
  auto shared = app.try_state<CatalogState>();
  // Same test as in start_import_now, with the error naming this command instead.
  if (!shared || shared.get() != &state)
    return Error(Call::missing_state_message("state", "start_metadata_backfill"));
  return import::start_metadata_backfill(app, std::move(shared));
}

}  // namespace

void register_import_commands(CommandTable& table) {
  // The sources follow the wrapper's parameters: path, refresh, state, app. Reordering one side
  // means reordering the other.
  table.add_async("start_import",
                  handler(&start_import_now, arg<std::string>("path"), arg<std::optional<bool>>("refresh"),
                          state(), app()),
                  Pool::Blocking);
  table.add_async("folder_is_available", handler(&import::folder_is_available, arg<std::string>("path")),
                  Pool::Blocking);
  table.add_sync("create_source_subfolder",
                 handler(&import::create_source_subfolder, state(), arg<std::string>("parentPath"),
                         arg<std::string>("name")));
  table.add_sync("rename_source_folder", handler(&import::rename_source_folder, state(),
                                                 arg<std::string>("path"), arg<std::string>("name")));
  table.add_sync("move_source_folder", handler(&import::move_source_folder, state(), arg<std::string>("path"),
                                               arg<std::string>("targetParent")));
  table.add_sync("remove_root_folder",
                 handler(&import::remove_root_folder, state(), arg<std::string>("path")));
  table.add_sync("move_external_files_to_folder",
                 handler(&import::move_external_files_to_folder, state(),
                         arg<std::vector<std::string>>("sourcePaths"), arg<std::string>("targetFolder")));
  table.add_async("reassign_source_folder",
                  handler(&import::reassign_source_folder, state(), arg<std::string>("path"),
                          arg<std::string>("destination")),
                  Pool::Blocking);
  table.add_async("find_missing_assets",
                  handler(&import::find_missing_assets, app(), state(),
                          arg<std::vector<std::int64_t>>("assetIds"), arg<bool>("reportProgress")),
                  Pool::Blocking);
  table.add_async("search_relocated_files",
                  handler(&import::search_relocated_files, state(), arg<std::string>("folder"),
                          arg<std::string>("searchFolder")),
                  Pool::Blocking);
  // The plan is passed in by the caller, so this entry keeps nothing between the search and the
  // change it leads to.
  table.add_async("apply_relocated_files",
                  handler(&import::apply_relocated_files, state(), arg<import::relink::Plan>("plan")),
                  Pool::Blocking);
  table.add_sync("list_excluded_folders",
                 handler(&import::list_excluded_folders, state(), arg<std::string>("parentPath")));
  table.add_sync("restore_excluded_folders",
                 handler(&import::restore_excluded_folders, state(), arg<std::vector<std::string>>("paths")));
  table.add_async("start_metadata_backfill", handler(&start_metadata_backfill_now, state(), app()),
                  Pool::Blocking);
}

}  // namespace lumora::shell
