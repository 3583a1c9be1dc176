// The app's command table on a catalogue file, called as the page reaches it (JSON arguments in, the
// answer's JSON out, the dispatcher and its threads in between), and the timing helpers the catalogue
// benchmarks share.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/json.h"
#include "framework/headless_runtime.h"
#include "platform/allocator.h"
#include "shell/command.h"
#include "shell/dispatcher.h"

namespace lumora::bench {

// The answer of one command called on `app` as the page calls it; a failed command throws its message.
inline Json call_command(shell::Dispatcher& dispatcher, runtime::Runtime& app, const std::string& command,
                         Json args = Json::object()) {
  std::promise<std::pair<bool, Json>> answer;
  auto future = answer.get_future();
  dispatcher.invoke_handler_entry(app, {command, std::move(args), "main"}, [&](bool ok, Json value) {
    answer.set_value({ok, std::move(value)});
  });
  auto [ok, value] = future.get();
  if (!ok) throw Error(command + ": " + value.dump());
  return value;
}

class Commands {
 public:
  explicit Commands(const std::string& db_path)
      : app_({"/tmp", "/tmp", "/tmp", ""}), dispatcher_(shell::build_command_table()) {
    platform::keep_freed_memory_for_reuse();  // as the app does at start
    auto state = std::make_shared<CatalogState>();
    state->db_path = db_path;
    app_.manage<CatalogState>(state);
  }

  // The answer; a failed command throws its message.
  Json call(const std::string& command, Json args = Json::object()) {
    return call_command(dispatcher_, app_, command, std::move(args));
  }

 private:
  framework::HeadlessRuntime app_;
  shell::Dispatcher dispatcher_;
};

inline double ms_of(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Best of a few runs, in milliseconds.
inline double best_ms(const std::function<void()>& work, int runs = 5) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) best = std::min(best, ms_of(work));
  return best;
}

// Median of `runs` runs, in milliseconds.
inline double median_ms(const std::function<void()>& work, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(ms_of(work));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace lumora::bench
