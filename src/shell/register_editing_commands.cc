/*
 * Registers what a user does with assets outside or around the catalogue view: opening them in
 * another application, showing or copying their files, sharing them, and editing ratings, dates
 * and keywords. Commands that start or stop an outside editor are asynchronous and run on the
 * blocking pool. The others use add_sync with no pool named, so a slow step added to one of them
 * would run without that protection.
 */
#include "affinity/open_in_affinity.h"
#include "editing/file_manager_actions.h"
#include "editing/keywords.h"
#include "editing/open_with.h"
#include "editing/ratings.h"
#include "editing/share.h"
#include "shell/command.h"

namespace lumora::shell {

void register_editing_commands(CommandTable& table) {
  // Looking the files up and starting the application wait on the disk and on the desktop.
  table.add_async("open_assets_with",
                  handler(&affinity::open_in_affinity, app(), state(), arg<std::vector<std::int64_t>>("ids"),
                          arg<std::string>("appName"), arg<std::optional<bool>>("watchOutputs"),
                          arg<std::optional<std::int64_t>>("collectionId")),
                  Pool::Blocking);
  // Takes one id where open_assets_with takes a list. The remaining arguments are the same, so a
  // new option has to be added to both entries and both functions.
  table.add_async("open_asset_with",
                  handler(&affinity::open_one_in_affinity, app(), state(), arg<std::int64_t>("id"),
                          arg<std::string>("appName"), arg<std::optional<bool>>("watchOutputs"),
                          arg<std::optional<std::int64_t>>("collectionId")),
                  Pool::Blocking);
  // Joins the watch threads it ends.
  table.add_async("stop_editor_return", handler(&editing::stop_editor_return, arg<std::string>("appName")),
                  Pool::Blocking);
  table.add_sync("installed_open_with_apps",
                 handler(&editing::installed_open_with_apps, arg<std::vector<std::string>>("apps")));
  table.add_sync("choose_open_with_app", handler(&editing::choose_open_with_app, app()));
  table.add_sync("reveal_asset_in_finder",
                 handler(&editing::reveal_asset_in_finder, app(), state(), arg<std::int64_t>("id")));
  // Works from a path and not an asset id, which is why it gets no catalogue state.
  table.add_sync("reveal_folder_in_finder",
                 handler(&editing::reveal_folder_in_finder, app(), arg<std::string>("path")));
  table.add_sync("copy_asset_file",
                 handler(&editing::copy_asset_file, app(), state(), arg<std::int64_t>("id")));
  // The rating arrives as a full 64-bit integer. No range is applied at this point.
  table.add_sync("set_rating", handler(&editing::set_rating, state(), arg<std::int64_t>("id"),
                                       arg<std::int64_t>("rating")));
  table.add_sync("set_asset_manual_date",
                 handler(&editing::set_asset_manual_date, state(), arg<std::vector<std::int64_t>>("assetIds"),
                         arg<std::string>("date")));
  // The append flag must be given, as it is a plain bool and not an optional one.
  table.add_sync("set_asset_keywords",
                 handler(&editing::set_asset_keywords, state(), arg<std::vector<std::int64_t>>("assetIds"),
                         arg<std::string>("keywords"), arg<bool>("append")));
  table.add_sync("modify_asset_keywords",
                 handler(&editing::modify_asset_keywords, state(), arg<std::vector<std::int64_t>>("assetIds"),
                         arg<std::string>("previous"), arg<std::string>("replacement")));
  table.add_sync("asset_keyword_snapshots", handler(&editing::asset_keyword_snapshots, state(),
                                                    arg<std::vector<std::int64_t>>("assetIds")));
  // The snapshots come in as an argument, so the keywords to put back are held by the caller
  // between the two snapshot commands and not by this registration.
  table.add_sync("restore_asset_keyword_snapshots",
                 handler(&editing::restore_asset_keyword_snapshots, state(),
                         arg<std::vector<editing::AssetKeywordSnapshot>>("snapshots")));
  table.add_sync("share_asset_with", handler(&editing::share_asset_with, app(), state(),
                                             arg<std::int64_t>("id"), arg<std::string>("destination")));
}

}  // namespace lumora::shell
