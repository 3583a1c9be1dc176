#include "platform/file_move.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/utf8.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::platform {
namespace {

constexpr const char* kIncompleteCopy = "Dateikopie ist unvollständig";

std::mutex hook_mutex;
std::function<int(CopyRouteStep)> failure_hook;

// The error number a test wants for this step, or 0.
int injected_failure(CopyRouteStep step) {
  std::function<int(CopyRouteStep)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = failure_hook;
  }
  return hook ? hook(step) : 0;
}

// unlink(2), or the failure a test asked for.
bool remove_entry(const std::string& path, CopyRouteStep step) {
  if (int error = injected_failure(step)) {
    errno = error;
    return false;
  }
  return ::unlink(path.c_str()) == 0;
}

Error errno_error(int error_number) { return Error(system_error_text(error_number)); }

std::string shown(const std::string& path) { return to_utf8_lossy(path); }

Error message_a(const std::string& target, const std::string& cause, const std::string& source) {
  return Error("Datei konnte nicht nach „" + shown(target) + "“ übernommen werden: " + cause +
               ". Die Originaldatei „" + shown(source) + "“ bleibt am bisherigen Ort.");
}

// The folder that holds `path`, or nothing for the root and an empty path.
std::optional<std::string> parent_of(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty() || trimmed == "/") return std::nullopt;
  auto slash = trimmed.rfind('/');
  if (slash == std::string::npos) return std::string(".");
  if (slash == 0) return std::string("/");
  return trimmed.substr(0, slash);
}

// Every byte from `in` to `out`; the count of bytes written.
Result<off_t> copy_bytes(int in, int out) {
  off_t total = 0;
  bool kernel_copy = true;
  std::vector<char> buffer;
  for (;;) {
    if (kernel_copy) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && total == 0 &&
          (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP || errno == EPERM)) {
        kernel_copy = false;  // file systems that cannot copy in the kernel: plain reads and writes
        continue;
      }
      if (n < 0) return errno_error(errno);
      if (n == 0) return total;
      total += n;
      continue;
    }
    if (buffer.empty()) buffer.resize(1 << 20);
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno_error(errno);
    if (got == 0) return total;
    for (ssize_t done = 0; done < got;) {
      ssize_t n = ::write(out, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_error(errno);
      done += n;
    }
    total += got;
  }
}

Status keep_times(int fd, const struct stat& source) {
  struct timespec times[2] = {source.st_atim, source.st_mtim};
  if (::futimens(fd, times) != 0) return errno_error(errno);
  return success();
}

// Extended attributes go along where both file systems keep them; one that cannot be set is no
// reason to refuse the move.
void copy_extended_attributes(int in, int out) {
  ssize_t size = ::flistxattr(in, nullptr, 0);
  if (size <= 0) return;
  std::string names(static_cast<std::size_t>(size), '\0');
  size = ::flistxattr(in, names.data(), names.size());
  if (size <= 0) return;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::char_traits<char>::length(name) + 1;
    ssize_t length = ::fgetxattr(in, name, nullptr, 0);
    if (length < 0) continue;
    std::string value(static_cast<std::size_t>(length), '\0');
    length = ::fgetxattr(in, name, value.data(), value.size());
    if (length >= 0) (void)::fsetxattr(out, name, value.data(), static_cast<std::size_t>(length), 0);
  }
}

// The source opened for copying: a regular file, links followed.
Result<Fd> open_copy_source(const std::string& source, struct stat& st) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return errno_error(errno);
  if (::fstat(in.get(), &st) != 0) return errno_error(errno);
  if (S_ISDIR(st.st_mode)) return errno_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error("Keine reguläre Datei");
  int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  return in;
}

void sync_folder_of(const std::string& path) {
  if (auto folder = parent_of(path)) (void)sync_path(*folder);
}

enum class ExclusiveRename { Done, Unsupported, Failed };

// The temporary file renamed to the target only if nothing is there; where the file system has no
// such rename, a hard link does the same.
ExclusiveRename rename_exclusively(const std::string& temp, const std::string& target, int& error) {
  error = injected_failure(CopyRouteStep::ExclusiveRename);
  if (error == 0) {
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
      return ExclusiveRename::Done;
    error = errno;
  }
  if (error == EOPNOTSUPP) return ExclusiveRename::Unsupported;
  if (error != EINVAL && error != ENOSYS) return ExclusiveRename::Failed;
  if (::link(temp.c_str(), target.c_str()) == 0) {
    (void)::unlink(temp.c_str());
    return ExclusiveRename::Done;
  }
  error = errno;
  if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK)
    return ExclusiveRename::Unsupported;
  return ExclusiveRename::Failed;
}

// A file on its way to another file system: linked at the target already, or copied into a
// temporary file beside it that still has to be put in place.
struct Copy {
  bool linked = false;
  std::string temp;
};

// Across file systems: a hard link where one can be made, else a verified copy into an exclusive
// temporary file in the target's folder, flushed only when `flush` says so (a batch flushes its file
// system once for all its copies).
Result<Copy> prepare_copy(const std::string& source, const std::string& target, bool flush) {
  struct stat own {};
  if (::lstat(source.c_str(), &own) != 0) return errno_error(errno);
  if (S_ISREG(own.st_mode) && ::link(source.c_str(), target.c_str()) == 0) return Copy{true, {}};

  auto folder = parent_of(target);
  if (!folder) return Error("Zielordner fehlt");
  std::string temp = *folder + "/" + kMoveCopyPrefix + "XXXXXX";
  Fd out(::mkostemp(temp.data(), O_CLOEXEC));
  if (!out) return errno_error(errno);
  auto copied = [&]() -> Status {
    struct stat st {};
    auto in = open_copy_source(source, st);
    if (!in) return in.error();
    auto count = copy_bytes(in->get(), out.get());
    if (!count) return count.error();
    if (*count != st.st_size) return message_a(target, kIncompleteCopy, source);
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return errno_error(errno);
    copy_extended_attributes(in->get(), out.get());
    if (auto kept = keep_times(out.get(), st); !kept) return kept;
    if (flush && ::fsync(out.get()) != 0) return errno_error(errno);
    return success();
  }();
  if (!copied) {
    (void)::unlink(temp.c_str());
    return copied.error();
  }
  return Copy{false, temp};
}

// The flushed copy put at the target, which must still be free. The temporary name does not outlive
// this (after a rename it is gone).
Status place_copy(const Copy& copy, const std::string& source, const std::string& target) {
  if (copy.linked) return success();
  int error = 0;
  Status placed = success();
  switch (rename_exclusively(copy.temp, target, error)) {
    case ExclusiveRename::Done:
      break;
    case ExclusiveRename::Unsupported:
      if (auto second = copy_file_with_size_check(copy.temp, target); !second)
        placed = message_a(target, second.error_message(), source);
      break;
    case ExclusiveRename::Failed:
      placed = message_a(target, system_error_text(error), source);
      break;
  }
  (void)::unlink(copy.temp.c_str());
  return placed;
}

// The source removed once its copy is in place; when it cannot be, the copy is taken back so that the
// file stays in one place.
Status remove_source(const std::string& source, const std::string& target) {
  if (remove_entry(source, CopyRouteStep::RemoveSource)) return success();
  std::string first = system_error_text(errno);
  if (remove_entry(target, CopyRouteStep::RemoveTarget)) {
    sync_folder_of(target);
    return Error("Quelle konnte nicht entfernt werden: " + first);
  }
  return Error("Quelle konnte nicht entfernt werden: " + first +
               "; Zielkopie blieb erhalten: " + system_error_text(errno));
}

// The device of the target folder a series of moves looked at last; most of them share one folder.
struct FolderDevice {
  std::string folder;
  dev_t device = 0;
};

// The checks and the rename of the native route. Nothing when the file has to take the copy route.
std::optional<Status> move_natively(const std::string& source, const std::string& target,
                                    std::optional<FolderDevice>* last_folder = nullptr) {
  if (source.find('\0') != std::string::npos || target.find('\0') != std::string::npos)
    return Error("Pfad enthält ein NUL-Zeichen");
  auto folder = parent_of(target);
  if (!folder) return Error("Zielordner fehlt");
  // Most moves succeed at the first try, and the rename itself refuses another file system (EXDEV)
  // and any entry at the target; only a failed one is looked into, to choose the route or tell why.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return success();
  int error = errno;
  struct stat own {};
  if (::lstat(source.c_str(), &own) != 0)
    return errno == ENOENT ? Error("Datei nicht gefunden: " + shown(source)) : errno_error(errno);
  dev_t folder_device = 0;
  if (last_folder && *last_folder && (*last_folder)->folder == *folder) {
    folder_device = (*last_folder)->device;
  } else {
    struct stat folder_st {};
    if (::stat(folder->c_str(), &folder_st) != 0)
      return errno == ENOENT ? Error("Zielordner nicht gefunden: " + shown(*folder)) : errno_error(errno);
    folder_device = folder_st.st_dev;
    if (last_folder) *last_folder = FolderDevice{*folder, folder_device};
  }
  if (own.st_dev != folder_device) return std::nullopt;
  // Flushing the folders is left to the caller, who can do it once for a whole series of moves. The
  // rename refused any entry at the target, a dangling link included.
  struct stat taken {};
  if (error == EEXIST || ::lstat(target.c_str(), &taken) == 0)
    return Error("Ziel existiert bereits: " + shown(target));
  if (errno != ENOENT) return errno_error(errno);
  // The file system cannot do this rename: link or copy like another volume.
  if (error != EXDEV && error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
    return Error(system_error_text(error) + "\nQuelle: " + shown(source) + "\nZiel: " + shown(target));
  return std::nullopt;
}

// Every file system that holds one of the folders flushed once (the copies' data and names).
Status sync_file_systems(const std::vector<std::string>& folders) {
  std::set<dev_t> done;
  for (const auto& folder : folders) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return errno_error(errno);
    if (!done.insert(st.st_dev).second) continue;
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return errno_error(errno);
    if (::syncfs(fd.get()) != 0) return errno_error(errno);
  }
  return success();
}

}  // namespace

Status copy_file_with_size_check(const std::string& source, const std::string& target) {
  struct stat st {};
  auto in = open_copy_source(source, st);
  if (!in) return in.error();
  Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return errno_error(errno);
  auto written = [&]() -> Status {
    auto count = copy_bytes(in->get(), out.get());
    if (!count) return count.error();
    if (*count != st.st_size) return Error(kIncompleteCopy);
    struct stat written_st {};
    if (::fstat(out.get(), &written_st) != 0) return errno_error(errno);
    if (written_st.st_size != *count) return Error(kIncompleteCopy);
    if (auto kept = keep_times(out.get(), st); !kept) return kept;
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return errno_error(errno);
    if (::fsync(out.get()) != 0) return errno_error(errno);
    return success();
  }();
  if (written) {
    sync_folder_of(target);
    return written;
  }
  out = Fd();
  if (::unlink(target.c_str()) != 0)
    return Error(written.error_message() +
                 "; unvollständige Zielkopie blieb erhalten: " + system_error_text(errno));
  return written;
}

Status move_file_no_replace(const std::string& source, const std::string& target) {
  if (auto native = move_natively(source, target)) return *native;
  auto copy = prepare_copy(source, target, true);
  if (!copy) return copy.error();
  if (auto placed = place_copy(*copy, source, target); !placed) return placed;
  sync_folder_of(target);
  if (auto removed = remove_source(source, target); !removed) return removed;
  sync_folder_of(source);
  return success();
}

Status move_files_no_replace(const std::vector<std::pair<std::string, std::string>>& moves) {
  struct Step {
    const std::string& source;
    const std::string& target;
    std::optional<Copy> copy;  // absent for a rename on one file system
    bool placed = false;
  };
  std::vector<Step> steps;
  auto rename_back = [](const Step& step) {
    (void)::renameat2(AT_FDCWD, step.target.c_str(), AT_FDCWD, step.source.c_str(), RENAME_NOREPLACE);
  };
  // Everything done so far undone, the last first: renames back, copies at the target removed (their
  // sources are still there), temporary files removed.
  auto undo = [&] {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      if (!step->copy) {
        rename_back(*step);
      } else if (step->placed || step->copy->linked) {
        (void)::unlink(step->target.c_str());
      } else {
        (void)::unlink(step->copy->temp.c_str());
      }
    }
  };
  // A single copy is flushed by itself: flushing its whole file system would also wait for everything
  // else that is being written there.
  const bool flush_each = moves.size() == 1;
  std::optional<FolderDevice> last_folder;
  for (const auto& [source, target] : moves) {
    if (auto native = move_natively(source, target, &last_folder)) {
      if (!*native) {
        undo();
        return *native;
      }
      steps.push_back({source, target, std::nullopt});
      continue;
    }
    auto copy = prepare_copy(source, target, flush_each);
    if (!copy) {
      undo();
      return copy.error();
    }
    steps.push_back({source, target, std::move(copy).value()});
  }
  std::vector<std::string> targets, sources;
  for (const auto& step : steps) {
    if (!step.copy) continue;
    targets.push_back(*parent_of(step.target));
    sources.push_back(*parent_of(step.source));
  }
  if (targets.empty()) return success();
  // The copies reach the disk before any of them takes its name, and their names before any source
  // goes: a crash leaves every file at its source, with at worst a hidden temporary file or a copy
  // beside it.
  if (auto flushed = flush_each ? success() : sync_file_systems(targets); !flushed) {
    undo();
    return flushed;
  }
  for (auto& step : steps) {
    if (!step.copy) continue;
    if (auto placed = place_copy(*step.copy, step.source, step.target); !placed) {
      undo();
      return placed;
    }
    step.placed = true;
  }
  for (const auto& folder : std::set<std::string>(targets.begin(), targets.end())) (void)sync_path(folder);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    auto& step = steps[i];
    if (!step.copy) continue;
    if (auto removed = remove_source(step.source, step.target); !removed) {
      // This file stays at its source; the later ones too (their copies go); the earlier ones come back.
      for (std::size_t later = steps.size(); later-- > i + 1;) {
        if (steps[later].copy)
          (void)::unlink(steps[later].target.c_str());
        else
          rename_back(steps[later]);
      }
      for (std::size_t earlier = i; earlier-- > 0;) {
        if (steps[earlier].copy)
          (void)move_file_no_replace(steps[earlier].target, steps[earlier].source);
        else
          rename_back(steps[earlier]);
      }
      return removed;
    }
  }
  for (const auto& folder : std::set<std::string>(sources.begin(), sources.end())) (void)sync_path(folder);
  return success();
}

void remove_file_in_background(std::string path) {
  std::thread([path = std::move(path)] {
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }).detach();
}

void set_copy_route_failure_hook(std::function<int(CopyRouteStep)> hook) {
  std::lock_guard lock(hook_mutex);
  failure_hook = std::move(hook);
}

}  // namespace lumora::platform
