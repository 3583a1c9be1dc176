// Calls commands through a real dispatcher with real JSON and waits for the answer.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/json_text.h"
#include "framework/headless_runtime.h"
#include "shell/dispatcher.h"

namespace lumora::testing {

struct Answer {
  bool ok = false;
  Json value;  // the result, or the error message as a JSON string
  std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

// Sends the call and returns the future answer; the caller decides when to wait.
inline std::future<Answer> send(shell::Dispatcher& dispatcher, runtime::Runtime& app, std::string command,
                                Json args = Json::object(), bool bytes_payload = false) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  runtime::Invocation invocation{std::move(command), std::move(args), "main", bytes_payload};
  dispatcher.invoke_handler_entry(app, std::move(invocation), [promise](bool ok, Json value) {
    // What the page would read: a list written as text is parsed back.
    promise->set_value(Answer{ok, expand_prewritten(std::move(value))});
  });
  return future;
}

inline Answer call(shell::Dispatcher& dispatcher, runtime::Runtime& app, std::string command,
                   Json args = Json::object(), bool bytes_payload = false) {
  auto future = send(dispatcher, app, std::move(command), std::move(args), bytes_payload);
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return Answer{false, Json("test: no answer within 30 s")};
  }
  return future.get();
}

inline runtime::AppPaths paths_in(const std::string& dir) { return {dir, dir, dir, dir}; }

}  // namespace lumora::testing
