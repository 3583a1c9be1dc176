// Routes every call from the page to its command. Synchronous and inline commands run one at a time,
// in arrival order, on the command thread, so a slow one never freezes the window (those registered
// with Pool::Blocking, which wait on a device, on the blocking pool instead); asynchronous ones run on
// the async runtime. Every call is answered exactly once.
#pragma once

#include <memory>

#include "framework/async_runtime.h"
#include "runtime/runtime.h"
#include "shell/command.h"

namespace lumora::shell {

class Dispatcher {
 public:
  explicit Dispatcher(CommandTable table,
                      framework::AsyncRuntime::Options options = framework::AsyncRuntime::Options{});
  // Waits for the calls already accepted. The runtime passed to the calls must outlive the dispatcher.
  ~Dispatcher();

  // True when `invocation` names a command; that command then owns the call and answers it. False,
  // without answering, for any other name.
  bool invoke_handler(runtime::Runtime& app, runtime::Invocation invocation, runtime::Responder reply);
  // The entry the framework calls: like invoke_handler, and an unknown name is rejected with
  // "Command {name} not found".
  void invoke_handler_entry(runtime::Runtime& app, runtime::Invocation invocation, runtime::Responder reply);
  // invoke_handler_entry as the framework's handler type; the dispatcher must outlive it.
  runtime::InvokeHandler as_invoke_handler();

  const CommandTable& table() const { return table_; }

 private:
  CommandTable table_;
  framework::AsyncRuntime async_;
  framework::TaskPool command_thread_{1, 1};  // stops before the async runtime it may hand work to
};

// Runs one command on the calling thread and answers `reply`; exceptions become the message.
void run_command(const Command& command, runtime::Runtime& app, const runtime::Invocation& invocation,
                 const runtime::Responder& reply);

}  // namespace lumora::shell
