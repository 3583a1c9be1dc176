#include "remote/server_check.h"
#include "remote/settings.h"
#include "shell/command.h"

namespace lumora::shell {

void register_remote_commands(CommandTable& table) {
  // The settings file, and the check's ssh run of up to 45 s (and the worker's after it): on the
  // blocking pool. The records keep their camel-case keys both ways.
  table.add_async("remote_video_settings",
                  handler(&remote::remote_video_export::remote_video_settings, app()), Pool::Blocking);
  table.add_async(
      "save_remote_video_settings",
      handler(&remote::remote_video_export::save_remote_video_settings, app(), arg<Json>("settings")),
      Pool::Blocking);
  table.add_async("check_remote_video_server",
                  handler(&remote::remote_video_export::check_remote_video_server, arg<Json>("server")),
                  Pool::Blocking);
}

}  // namespace lumora::shell
