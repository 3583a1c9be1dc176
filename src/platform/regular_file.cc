/*
 * Opens a path once and judges the resulting descriptor, so check and use concern the same file.
 * Both public entry points go through open_regular, which reports failure as an empty Fd plus an
 * errno-style number; open_error turns that number into text. Whole-file reads add a byte cap,
 * checked against the reported size first and then against every chunk.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace lumora::platform {

namespace {

// The open file; on failure `error` holds errno, or 0 for a file that is no regular one.
Fd open_regular(const std::string& path, int& error) {
  // Set up front for a path with an embedded NUL: c_str() would end there and open a different,
  // shorter path.
  error = EINVAL;
  if (path.find('\0') != std::string::npos) return Fd();
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    // errno is saved before fd is destroyed, because closing it may overwrite the value.
    error = errno;
    return Fd();
  }
  if (!S_ISREG(st.st_mode)) {
    error = 0;
    return Fd();
  }
  // O_NONBLOCK was only needed for the open itself; the other status flags are kept.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
    return Fd();
  }
  return fd;
}

Error open_error(int error) {
  return Error(error == 0 ? std::string(kNotARegularFileMessage) : system_error_text(error));
}

}  // namespace

Result<Fd> open_regular_file(const std::string& path) {
  int error;
  Fd fd = open_regular(path, error);
  if (!fd) return open_error(error);
  return fd;
}

std::string file_too_large_text(std::size_t max_bytes) {
  std::size_t mib = max_bytes >> 20;
  return mib > 0 ? "Datei ist zu groß (mehr als " + std::to_string(mib) + " MiB)"
                 : "Datei ist zu groß (mehr als " + std::to_string(max_bytes) + " Bytes)";
}

Result<std::optional<std::string>> read_regular_file_if_present(const std::string& path,
                                                                std::size_t max_bytes) {
  int error;
  Fd fd = open_regular(path, error);
  if (!fd) {
    if (error == ENOENT) return std::optional<std::string>();
    return open_error(error);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error(system_error_text(errno));
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return Error(file_too_large_text(max_bytes));
  std::string bytes;
  // Without a cap the reported size has not been checked against anything, so the string simply
  // grows as data arrives.
  if (max_bytes != kNoFileLimit) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  // Read to the end rather than trusting the size: the file may grow, and must not grow past the cap.
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Error(system_error_text(errno));
    }
    if (got == 0) break;
    // bytes.size() never exceeds max_bytes, so the subtraction cannot wrap; adding got to the size
    // could overflow with kNoFileLimit.
    if (static_cast<std::size_t>(got) > max_bytes - bytes.size())
      return Error(file_too_large_text(max_bytes));
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(bytes));
}

Result<std::string> read_regular_file(const std::string& path, std::size_t max_bytes) {
  auto read = read_regular_file_if_present(path, max_bytes);
  if (!read) return read.error();
  if (!*read) return Error(system_error_text(ENOENT));
  return std::move(**read);
}

// The path is usable only while fd stays open and only within this process.
std::string descriptor_path(const Fd& fd) { return "/proc/self/fd/" + std::to_string(fd.get()); }

}  // namespace lumora::platform
