/*
 * Registers the affinity job query, which takes the catalogue state and no page arguments.
 */
#include "affinity/job.h"
#include "shell/command.h"

namespace lumora::shell {

void register_affinity_commands(CommandTable& table) {
  table.add_sync("affinity_jobs", handler(&affinity::affinity_jobs_command, state()));
}

}  // namespace lumora::shell
