// The registry of running children that the termination handlers of kill_children_on_termination
// walk: every spawned child is registered until it is reaped. Lock-free, usable from a signal handler.
#pragma once

#include <sys/types.h>

namespace lumora::platform {

void register_child(pid_t pid);
void unregister_child(pid_t pid);

}  // namespace lumora::platform
