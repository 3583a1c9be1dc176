#include "ai_services/openai_models.h"
#include "shell/command.h"

namespace lumora::shell {

void register_openai_model_commands(CommandTable& table) {
  // Both wait for the service (and maybe for a keyring prompt): on the blocking pool.
  table.add_async("list_openai_image_models", handler(&ai_services::list_openai_image_models, state()),
                  Pool::Blocking);
  table.add_async("test_openai_api_key", handler(&ai_services::test_openai_api_key, state()), Pool::Blocking);
}

}  // namespace lumora::shell
