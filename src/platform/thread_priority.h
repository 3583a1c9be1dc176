// Background work gives way to the window: a job's thread runs at a lower priority, and so does
// everything it starts (threads and child processes take the priority of the thread that made them).
#pragma once

namespace lumora::platform {

// The priority background threads run at: this many steps nicer than the window's.
inline constexpr int kBackgroundNice = 10;

// Lowers the calling thread (only it, not the process) to kBackgroundNice; a thread that is as nice
// or nicer already stays as it is. Quietly does nothing where the system refuses.
void lower_this_thread_priority();

// The calling thread's nice value.
int this_thread_nice();

}  // namespace lumora::platform
