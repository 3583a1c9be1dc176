// Carrying out a confirmed uninstall preview: the command that hands it to a helper process and ends
// the application, and the helper mode in which a copy of the executable waits for the application to
// end, moves the targets to the Trash, deletes the plan's keyring items and reports what happened.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::uninstall {

// What the execution needs of the outside world; the command fills it from the process.
struct ExecuteEnvironment {
  std::string temp_base;  // the folder that receives "lumora-uninstall-<uuid>"
  Result<std::string> executable = Error("unknown path");  // what is copied as uninstall-helper
  pid_t own_pid = 0;
  std::function<void()> quit;  // ends the application
};

// Refuses while a background job runs or when `token` is not the last preview's; otherwise writes the
// helper and plan.json into a fresh folder (mode 0700), starts the helper detached, empties the slot
// and asks the application to end. `state` is null before the catalogue state exists.
Status execute_uninstall(CatalogState* state, const std::string& token, const ExecuteEnvironment& env);

// The command: the real environment ($XDG_RUNTIME_DIR, else the temporary folder; /proc/self/exe).
Status uninstall_execute(runtime::Runtime& app, const std::string& token);

// Waits until no process has the pid: kill(pid, 0) answers ESRCH. Other answers (running, no
// permission) count as alive. After `attempts` sleeps of `interval` the application is taken to be
// still running.
Status wait_for_process_exit(pid_t pid, int attempts = 300,
                             std::chrono::milliseconds interval = std::chrono::milliseconds(100));

// How the helper talks to the user: a modal message (error or information), and the report opened in
// the text editor. Without a display both fall back to standard error.
struct HelperUi {
  std::function<void(runtime::MessageLevel level, const std::string& title, const std::string& text)> show;
  std::function<void(const std::string& report_path)> open_report;
};

// False when the arguments do not ask for helper mode (argv[1] is not "--internal-uninstall");
// otherwise does the whole helper's work and returns true, whatever the outcome.
bool run_uninstall_helper(const std::vector<std::string>& args, const HelperUi& ui);

}  // namespace lumora::uninstall
