#include "imaging/rotate.h"
#include "shell/command.h"

namespace lumora::shell {

void register_rotate_commands(CommandTable& table) {
  // Three child runs and a preview rendering: the blocking pool, so the command thread stays free.
  table.add_async(
      "rotate_asset",
      handler(&imaging::rotate_asset, app(), state(), arg<std::int64_t>("id"), arg<std::string>("direction")),
      Pool::Blocking);
}

}  // namespace lumora::shell
