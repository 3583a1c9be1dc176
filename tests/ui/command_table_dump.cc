// Prints the back end's command table as JSON, one entry per registered command sorted by name: its
// kind and the argument keys its binding reads. The contract test holds this against the page's map.
#include <algorithm>
#include <iostream>

#include "core/json.h"
#include "shell/command.h"

int main() {
  using lumora::Json;
  using namespace lumora::shell;
  const CommandTable table = build_command_table();
  std::vector<std::string> names = table.names();
  std::sort(names.begin(), names.end());
  Json out = Json::array();
  for (const std::string& name : names) {
    const Command* command = table.find(name);
    const char* kind = command->kind == CommandKind::Sync    ? "sync"
                       : command->kind == CommandKind::Async ? "async"
                                                             : "inline";
    Json args = Json::array();
    for (std::string_view key : command->arg_keys) args.push_back(std::string(key));
    out.push_back(Json{{"name", name}, {"kind", kind}, {"args", args}});
  }
  std::cout << out.dump(1) << "\n";
  return 0;
}
