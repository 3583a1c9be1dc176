#include "collections/trackloom_publish.h"
#include "collections/trackloom_pull.h"
#include "collections/trackloom_sync.h"
#include "shell/command.h"

namespace lumora::shell {

void register_trackloom_commands(CommandTable& table) {
  // The status reads the keyring or the token file, nothing on the network.
  table.add_sync("trackloom_sync_status", handler(&collections::trackloom_sync_status, state()));
  // The others wait for the sync server, up to its time limit: off the small worker pool.
  table.add_async("trackloom_pair", handler(&collections::trackloom_pair, state(), arg<std::string>("code")),
                  Pool::Blocking);
  table.add_async("trackloom_unpair", handler(&collections::trackloom_unpair, state()), Pool::Blocking);
  table.add_async("trackloom_pull_playlists", handler(&collections::trackloom_pull_playlists, state()),
                  Pool::Blocking);
  table.add_async("trackloom_publish_collection",
                  handler(&collections::trackloom_publish_collection, state(), arg<std::int64_t>("nodeId")),
                  Pool::Blocking);
}

}  // namespace lumora::shell
