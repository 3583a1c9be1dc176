#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace lumora::platform {

Result<Fd> open_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Error(system_error_text(EINVAL));
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return Error(system_error_text(errno));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return Error(kNotARegularFileMessage);
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return Error(system_error_text(errno));
  }
  return fd;
}

std::string descriptor_path(const Fd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

}  // namespace lumora::platform
