#include "shell/command.h"

#include "core/json_errors.h"

#include <stdexcept>

namespace lumora::shell {

Result<Json> Call::raw_arg(std::string_view key, bool optional) const {
  const Json& args = invocation_.args;
  if (invocation_.bytes_payload || args.is_binary()) {
    return Error(invalid_args_message(key, command(),
                                      "command " + command() + " expected a value for key " +
                                          std::string(key) + " but the IPC call used a bytes payload"));
  }
  if (args.is_object()) {
    auto it = args.find(key);
    if (it != args.end()) return *it;
  }
  if (optional) return Json(nullptr);
  return Error(invalid_args_message(key, command(),
                                    "command " + command() + " missing required key " + std::string(key)));
}

std::string Call::missing_state_message(std::string_view field, std::string_view command) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`: the state has not been registered yet";
}

std::string Call::invalid_args_message(std::string_view key, std::string_view command,
                                       std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

namespace detail {

std::string type_error(const Json& value, std::string_view expected) {
  return json_type_error(value, expected);
}

}  // namespace detail

void CommandTable::add_sync(std::string_view name, BoundHandler handler, Pool pool) {
  add(name, CommandKind::Sync, pool, std::move(handler));
}
void CommandTable::add_inline(std::string_view name, BoundHandler handler, Pool pool) {
  add(name, CommandKind::Inline, pool, std::move(handler));
}
void CommandTable::add_async(std::string_view name, BoundHandler handler, Pool pool) {
  add(name, CommandKind::Async, pool, std::move(handler));
}

void CommandTable::add(std::string_view name, CommandKind kind, Pool pool, BoundHandler handler) {
  if (checked_) {
    const CommandName* known = find_command_name(name);
    if (!known) throw std::logic_error("not a command name: " + std::string(name));
    if (known->kind != kind) throw std::logic_error("wrong kind for command " + std::string(name));
  }
  std::string key(name);
  if (commands_.contains(key)) throw std::logic_error("command registered twice: " + key);
  commands_.emplace(key, Command{key, kind, pool, std::move(handler.run), std::move(handler.arg_keys)});
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

CommandTable CommandTable::unchecked() {
  CommandTable table;
  table.checked_ = false;
  return table;
}

}  // namespace lumora::shell
