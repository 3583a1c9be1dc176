// The app's command table on a catalogue file, as the page reaches it: real dispatcher, JSON in and out.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "catalog/catalog_state.h"
#include "framework/headless_runtime.h"
#include "shell/command.h"
#include "shell/dispatcher.h"

namespace lumora::bench {

class Commands {
 public:
  explicit Commands(const std::string& db_path)
      : app_({"/tmp", "/tmp", "/tmp", ""}), dispatcher_(shell::build_command_table()) {
    auto state = std::make_shared<CatalogState>();
    state->db_path = db_path;
    app_.manage<CatalogState>(state);
  }

  // The answer; a failed command throws its message.
  Json call(const std::string& command, Json args = Json::object()) {
    std::promise<std::pair<bool, Json>> answer;
    auto future = answer.get_future();
    dispatcher_.invoke_handler_entry(app_, {command, std::move(args), "main"}, [&](bool ok, Json value) {
      answer.set_value({ok, std::move(value)});
    });
    auto [ok, value] = future.get();
    if (!ok) throw Error(command + ": " + value.dump());
    return value;
  }

 private:
  framework::HeadlessRuntime app_;
  shell::Dispatcher dispatcher_;
};

}  // namespace lumora::bench
