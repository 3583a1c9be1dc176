/*
 * Registers loading and saving of user effect presets as inline commands, with the presets passed
 * on as unparsed Json.
 */
#include "imaging/effect_presets.h"
#include "shell/command.h"

namespace lumora::shell {

void register_effect_preset_commands(CommandTable& table) {
  table.add_inline("load_user_effect_presets", handler(&imaging::load_user_effect_presets, app()));
  table.add_inline("save_user_effect_presets",
                   handler(&imaging::save_user_effect_presets, app(), arg<Json>("presets")));
}

}  // namespace lumora::shell
