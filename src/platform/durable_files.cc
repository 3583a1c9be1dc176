/*
 * Small file operations for replacing files so that the result survives a crash: make a temporary
 * file beside the target, fill it, then rename it over the target. The copy is synced before it
 * reports success, and the rename syncs the target's folder. Failures come back as the system's
 * message with its error number.
 */
#include "platform/durable_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <vector>

#include "platform/process.h"

namespace lumora::platform {
namespace {

Status os_error(int error_number) { return Error(os_error_text(error_number)); }

// One engine per thread, so no lock is needed. Uniqueness comes from O_EXCL in
// create_temp_file_in, not from these ten characters.
std::string random_suffix() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out(10, '0');
  for (char& c : out) c = kDigits[engine() % 36];
  return out;
}

}  // namespace

std::string os_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "b" gives ".", the current folder.
std::string parent_folder(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// Leaves an empty file that the caller owns and has to rename or remove.
Result<std::string> create_temp_file_in(std::string_view folder, std::string_view stem) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = std::string(folder) + "/" + std::string(stem) + "." + random_suffix() + ".tmp";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // A name already taken is worth another try with a new suffix; other errors would just repeat.
    if (errno != EEXIST) return Error(os_error_text(errno));
  }
  return Error(os_error_text(EEXIST));
}

Status remove_file_if_present(std::string_view path) {
  std::string p(path);
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return success();
  return os_error(errno);
}

// The target must already exist, as it is opened without O_CREAT, and must not be a symbolic link.
// Its old content is dropped; after a failure it may hold part of the source.
Status copy_file_contents(std::string_view source, std::string_view target) {
  std::string s(source), t(target);
  Fd in(::open(s.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return os_error(errno);
  Fd out(::open(t.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!out) return os_error(errno);
  std::vector<char> buffer(1 << 20);
  while (true) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (got == 0) break;
    // A write may take fewer bytes than offered, so the rest is offered again from where it
    // stopped.
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return os_error(errno);
      }
      done += put;
    }
  }
  if (::fsync(out.get()) != 0) return os_error(errno);
  return success();
}

Status sync_path(std::string_view path) {
  std::string p(path);
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_error(errno);
  // EINVAL means that this kind of file or file system does not support syncing, which is not
  // counted as a failure.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return os_error(errno);
  return success();
}

// Without permission to replace, an existing target gives EEXIST, which is_exists_error
// recognises. An error can also come from syncing the folder, when the file already has its new
// name.
Status rename_file(std::string_view from, std::string_view to, Replace replace) {
  std::string f(from), t(to);
  int rc = replace == Replace::Allowed
               ? ::rename(f.c_str(), t.c_str())
               : ::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), RENAME_NOREPLACE);
  if (rc != 0) return os_error(errno);
  // The rename is durable only once the folder entry is on disk.
  return sync_path(parent_folder(to));
}

// Compares the whole text, so a message with anything added to it no longer matches.
bool is_exists_error(const std::string& text) { return text == os_error_text(EEXIST); }

}  // namespace lumora::platform
