#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/uuid.h"
#include "platform/process.h"

namespace lumora::platform {
namespace {

Error errno_error(int error_number) { return Error(system_error_text(error_number)); }

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(errno);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return success();
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::filesystem::path temp = folder / ("." + target.filename().string() + "-" + new_uuid_string() + ".tmp");
  Fd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return errno_error(errno);
  Status written = write_all(file.get(), bytes);
  if (written && ::fsync(file.get()) != 0) written = errno_error(errno);
  int closed = ::close(file.release());
  if (written && closed != 0) written = errno_error(errno);
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = errno_error(errno);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  // Without this the rename itself may be lost in a crash; a folder that cannot be opened for it
  // does not undo the write.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
  return success();
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) {
    if (errno == ENOENT) return std::optional<std::string>();
    return errno_error(errno);
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error(errno);
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(text));
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto text = read_file_if_present(path);
  if (!text) return text.error();
  if (!*text) return errno_error(ENOENT);
  return std::move(**text);
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace lumora::platform
