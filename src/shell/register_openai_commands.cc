#include "ai_services/openai_retouch.h"
#include "shell/command.h"

namespace lumora::shell {

void register_openai_commands(CommandTable& table) {
  // Minutes of waiting for the service, then the catalogue work: on the blocking pool.
  table.add_async("retouch_images_with_openai",
                  handler(&ai_services::retouch_images_with_openai, app(), state(),
                          arg<std::vector<std::int64_t>>("assetIds"), arg<std::string>("instruction"),
                          arg<std::optional<std::string>>("model"),
                          arg<std::optional<ai_services::AiOutputOptions>>("output")),
                  Pool::Blocking);
}

}  // namespace lumora::shell
