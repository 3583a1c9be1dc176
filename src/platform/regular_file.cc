#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>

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

Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
  auto fd = open_regular_file(path);
  if (!fd) return fd.error();
  struct stat st;
  if (::fstat(fd->get(), &st) != 0) return Error(system_error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return Error("Datei ist zu groß");
  std::string bytes;
  char buffer[65536];
  // Read to the end rather than trusting the size: the file may grow, and must not grow past the cap.
  for (;;) {
    ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(system_error_text(errno));
    }
    if (got == 0) break;
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return Error("Datei ist zu groß");
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

std::string descriptor_path(const Fd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

}  // namespace lumora::platform
