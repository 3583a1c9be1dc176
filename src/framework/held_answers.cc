/*
 * Keeps texts in a map under one-time tokens and handles the strings that carry a token to the
 * page and back. hold makes the token, script_held_answer announces it, held_answer_token reads it
 * from the request path and take hands out the text. The map has no lock, so calls must not
 * overlap.
 */
#include "framework/held_answers.h"

#include <algorithm>

#include "core/uuid.h"

namespace lumora::framework {

namespace {

// A token is the text of a random version-4 identity: 36 characters of hex digits and dashes.
bool is_token(std::string_view text) {
  return text.size() == 36 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-';
         });
}

}  // namespace

std::optional<std::string_view> held_answer_token(std::string_view path) {
  if (!path.starts_with(kHeldAnswerPath)) return std::nullopt;
  std::string_view token = path.substr(kHeldAnswerPath.size());
  if (!is_token(token)) return std::nullopt;
  // The result points into the text behind path and must not outlive it.
  return token;
}

// The token is inserted without escaping, so it must be one made by hold.
std::string script_held_answer(std::uint64_t id, std::string_view token) {
  std::string script = "window.__LUMORA__.__answer([" + std::to_string(id) + ",0,\"";
  script += token;
  script += "\"]);";
  return script;
}

std::string HeldAnswers::hold(Owner owner, std::string text) {
  std::string token = new_uuid_string();
  held_.insert_or_assign(token, Held{owner, std::move(text)});
  return token;
}

std::optional<std::string> HeldAnswers::take(Owner owner, std::string_view token) {
  auto it = held_.find(token);
  if (it == held_.end() || it->second.owner != owner) return std::nullopt;
  // The text is moved out first because erase destroys the entry.
  std::string text = std::move(it->second.text);
  held_.erase(it);
  return text;
}

void HeldAnswers::drop(Owner owner) {
  std::erase_if(held_, [owner](const auto& entry) { return entry.second.owner == owner; });
}

}  // namespace lumora::framework
