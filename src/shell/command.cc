/*
 * Fetches raw arguments for a call, words the argument errors, limits path and name texts, and
 * keeps the commands by name. For an argument, the descriptor in the header calls raw_arg first,
 * converts the value, and then passes decoded strings to refused_text_arg. Bad arguments come back
 * as values, whereas a bad registration throws.
 */
#include "shell/command.h"

#include "core/json_errors.h"

#include <stdexcept>

namespace lumora::shell {

// A key that is present with null is returned as null even when it is required. The conversion
// then decides: a required integer fails there with a type error, not with the missing-key
// message.
Result<Json> Call::raw_arg(std::string_view key, bool optional) const {
  const Json& args = invocation_.args;
  // This comes before the look at `optional`, so with a bytes payload even an optional argument is
  // an error.
  if (invocation_.bytes_payload || args.is_binary()) {
    return Error(invalid_args_message(key, command(),
                                      "command " + command() + " expected a value for key " +
                                          std::string(key) + " but the IPC call used a bytes payload"));
  }
  // Arguments that are not an object count as having no keys: optional ones become null, required
  // ones are reported missing.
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

namespace {

enum class TextKind { Other, Path, Name };

bool ends_with_word(std::string_view key, std::string_view word) {
  // "path" itself, or a camelCase key whose last word is "Path".
  if (key.size() < word.size()) return false;
  std::string_view tail = key.substr(key.size() - word.size());
  // At equal length the first letter may be small: 'P' (80) plus 32 gives 'p' (112). This needs a
  // non-empty word starting with an ASCII capital. In longer keys the capital is required, so
  // "catalogPath" matches "Path" but "xpath" does not.
  if (key.size() == word.size()) {
    return tail.substr(1) == word.substr(1) && (tail[0] == word[0] || tail[0] == word[0] + ('a' - 'A'));
  }
  return tail == word;
}

TextKind text_kind(std::string_view key) {
  // Only the end of the key counts, so plurals need entries of their own and "folderName" is a
  // name, not a path.
  for (std::string_view word : {"Path", "Paths", "Folder", "Folders", "Parent", "Directory", "Destination"}) {
    if (ends_with_word(key, word)) return TextKind::Path;
  }
  if (key == "extraCatalogs") return TextKind::Path;
  if (ends_with_word(key, "Name")) return TextKind::Name;
  return TextKind::Other;
}

}  // namespace

std::optional<std::string> refused_text_arg(std::string_view key, std::string_view text, bool own_nul_text) {
  TextKind kind = text_kind(key);
  if (kind == TextKind::Other) return std::nullopt;
  const bool path = kind == TextKind::Path;
  // `own_nul_text` lifts this check alone; the length limits below still apply.
  if (!own_nul_text && text.find('\0') != std::string_view::npos) {
    return std::string(path ? "Der Pfad enthält ein Nullzeichen." : "Der Name enthält ein Nullzeichen.");
  }
  if (path && text.size() > 4096) return std::string("Der Pfad ist zu lang (höchstens 4096 Bytes).");
  // Bytes are counted, not characters: 127 "ä" in UTF-8 are 254 bytes and pass, 128 are 256 and
  // are refused.
  if (!path && text.size() > 255) return std::string("Der Name ist zu lang (höchstens 255 Bytes).");
  return std::nullopt;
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
  // Tested explicitly because emplace would silently keep the first command. It also applies to
  // unchecked tables.
  if (commands_.contains(key)) throw std::logic_error("command registered twice: " + key);
  // The name is copied, but the argument keys remain views, so their text must outlive the table,
  // as string literals do.
  commands_.emplace(key, Command{key, kind, pool, std::move(handler.run), std::move(handler.arg_keys)});
}

// The pointer refers into the map: later additions leave it valid, but it must not outlive the
// table.
const Command* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

// The order is that of the hash map, so sort before comparing lists.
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
