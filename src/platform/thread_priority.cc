#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process.h"

namespace lumora::platform {
namespace {

// On Linux a thread's id is a process id for the priority calls, which then act on that thread alone.
id_t this_thread_id() { return static_cast<id_t>(::syscall(SYS_gettid)); }

}  // namespace

int this_thread_nice() {
  errno = 0;
  int nice = ::getpriority(PRIO_PROCESS, this_thread_id());
  return errno == 0 ? nice : 0;
}

void lower_this_thread_priority() {
  if (this_thread_nice() >= kBackgroundNice) return;
  // The launcher of every child takes the priority of the thread it is started from, and could not
  // start the window's children at the window's priority once it ran nicer.
  start_child_launcher();
  ::setpriority(PRIO_PROCESS, this_thread_id(), kBackgroundNice);
}

}  // namespace lumora::platform
