/*
 * Looks up the command a call names, picks the thread by kind and pool, and runs the handler
 * there. Control goes from the framework through as_invoke_handler and invoke_handler_entry to
 * invoke_handler, which queues a task; that task calls run_command, which sends the reply. The
 * queued task holds a pointer to the command found in table_ and a reference to the app, so both
 * must stay valid until it has run.
 */
#include "shell/dispatcher.h"

namespace lumora::shell {

Dispatcher::Dispatcher(CommandTable table, framework::AsyncRuntime::Options options)
    : table_(std::move(table)), async_(options) {}

Dispatcher::~Dispatcher() = default;

void run_command(const Command& command, runtime::Runtime& app, const runtime::Invocation& invocation,
                 const runtime::Responder& reply) {
  Result<Json> answer = Json(nullptr);
  // Building the Call sits inside the try as well, so that an exception there also becomes an
  // answer. The reply is sent after the try: a throw from it cannot lead to a second answer.
  try {
    Call call(app, invocation);
    answer = command.handler(call);
  } catch (const std::exception& e) {
    answer = Error(e.what());
  } catch (...) {
    answer = Error("Unbekannter Fehler in " + command.name);
  }
  if (answer.ok()) {
    reply(true, std::move(answer).value());
  } else {
    reply(false, Json(answer.error_message()));
  }
}

bool Dispatcher::invoke_handler(runtime::Runtime& app, runtime::Invocation invocation,
                                runtime::Responder reply) {
  const Command* command = table_.find(invocation.command);
  if (!command) return false;
  auto task = [command, &app, invocation = std::move(invocation), reply = std::move(reply)] {
    run_command(*command, app, invocation, reply);
  };
  switch (command->kind) {
    case CommandKind::Sync:
    case CommandKind::Inline:
      if (command->pool == Pool::Blocking) {
        async_.spawn_blocking(std::move(task));
      } else {
        command_thread_.submit(std::move(task));
      }
      break;
    case CommandKind::Async:
      if (command->pool == Pool::Blocking) {
        async_.spawn_blocking(std::move(task));
      } else {
        async_.spawn(std::move(task));
      }
      break;
  }
  return true;
}

void Dispatcher::invoke_handler_entry(runtime::Runtime& app, runtime::Invocation invocation,
                                      runtime::Responder reply) {
  // Checked here first because reply is moved into invoke_handler and could not be used for the
  // rejection afterwards.
  if (!table_.find(invocation.command)) {
    reply(false, Json("Command " + invocation.command + " not found"));
    return;
  }
  invoke_handler(app, std::move(invocation), std::move(reply));
}

runtime::InvokeHandler Dispatcher::as_invoke_handler() {
  return [this](runtime::Runtime& app, runtime::Invocation invocation, runtime::Responder reply) {
    invoke_handler_entry(app, std::move(invocation), std::move(reply));
  };
}

}  // namespace lumora::shell
