#include "ai_services/api_keys.h"
#include "shell/command.h"

namespace lumora::shell {

void register_api_key_commands(CommandTable& table) {
  // Synchronous, but off the command thread: a keyring may hold the call while it asks the user to
  // unlock it, and the other commands must not wait for that.
  table.add_sync("save_openai_api_key",
                 handler(&ai_services::save_openai_api_key, state(), arg<std::string>("apiKey")),
                 Pool::Blocking);
  table.add_sync("save_topaz_api_key",
                 handler(&ai_services::save_topaz_api_key, state(), arg<std::string>("apiKey")),
                 Pool::Blocking);
  table.add_sync("remove_openai_api_key", handler(&ai_services::remove_openai_api_key, state()),
                 Pool::Blocking);
  table.add_sync("remove_topaz_api_key", handler(&ai_services::remove_topaz_api_key, state()),
                 Pool::Blocking);
  table.add_sync("openai_api_key_configured", handler(&ai_services::openai_api_key_configured, state()),
                 Pool::Blocking);
  table.add_sync("topaz_api_key_configured", handler(&ai_services::topaz_api_key_configured, state()),
                 Pool::Blocking);
  table.add_sync("open_openai_credit_grants",
                 handler(&ai_services::open_openai_credit_grants, app(), state()), Pool::Blocking);
}

}  // namespace lumora::shell
