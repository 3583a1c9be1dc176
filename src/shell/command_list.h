// The fixed vocabulary of the page: every command name the back-end answers, with its kind. The table
// may only register names from this list; names not yet built answer "Command … not found".
#pragma once

#include <span>
#include <string_view>

namespace lumora::shell {

enum class CommandKind { Sync, Async, Inline };

struct CommandName {
  std::string_view name;
  CommandKind kind;
};

std::span<const CommandName> all_command_names();
// The entry for `name` (exact match), or null.
const CommandName* find_command_name(std::string_view name);

}  // namespace lumora::shell
