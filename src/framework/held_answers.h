// Large answers of the bridge wait here until their page fetches them from the app's own scheme, so
// their bytes reach the page's JSON reader as they are instead of inside a script text. Each answer
// is kept under a fresh random token for the one page it belongs to and is handed out once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lumora::framework {

// Answers from this size on are fetched by the page; smaller ones come inside the answer script.
inline constexpr std::size_t kFetchedAnswerBytes = 32 * 1024;

// The path under the app's origin a held answer is fetched from: the prefix, then its token.
inline constexpr std::string_view kHeldAnswerPath = "/__answer/";

// The token a request path names, if it has the form of one; nothing else under the prefix is served.
std::optional<std::string_view> held_answer_token(std::string_view path);

// The script that tells a page its answer waits under `token`: the answer script's call with the
// token as a third element.
std::string script_held_answer(std::uint64_t id, std::string_view token);

class HeldAnswers {
 public:
  // `owner` names the page (its view); only a request from it may take the answer.
  using Owner = const void*;

  // Keeps `text` and answers its new token.
  std::string hold(Owner owner, std::string text);
  // The answer under `token`, removed, when `owner` holds it; otherwise nothing, and the answer stays
  // for its own page.
  std::optional<std::string> take(Owner owner, std::string_view token);
  // Forgets every answer of `owner` (its page went away).
  void drop(Owner owner);

  std::size_t size() const { return held_.size(); }

 private:
  struct Held {
    Owner owner;
    std::string text;
  };
  std::map<std::string, Held, std::less<>> held_;
};

}  // namespace lumora::framework
