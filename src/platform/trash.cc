#include "platform/trash.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>

#include "core/time.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/volumes.h"

namespace lumora::platform {
namespace {

Error errno_error(int error_number) { return Error(system_error_text(error_number)); }

bool within(std::string_view path, std::string_view folder) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

std::mutex hook_mutex;
std::function<void(const std::string&)> move_hook;

void run_move_hook(const std::string& candidate) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(hook_mutex);
    hook = move_hook;
  }
  if (hook) hook(candidate);
}

// A folder of ours in the trash: made when missing (only this user may look in), and never a link
// someone put there.
Status ensure_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return errno_error(errno);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno_error(errno);
  if (!S_ISDIR(st.st_mode)) return errno_error(ENOTDIR);
  return success();
}

Status ensure_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error(ec.message());
  return success();
}

std::string escaped_path(const std::string& path) {
  std::unique_ptr<char, decltype(&g_free)> escaped(g_uri_escape_string(path.c_str(), "/", FALSE), &g_free);
  return escaped.get();
}

// Creates the info file of a free name. Nothing when the name is taken; an error otherwise.
Result<bool> reserve(const std::string& info, const std::string& contents) {
  Fd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return false;
    return errno_error(errno);
  }
  // Not flushed to disk, as the desktop's own trash does not: after a crash the catalogue still knows
  // where the file came from, and the rename that follows is atomic either way.
  Status written = write_all(fd.get(), contents);
  if (!written) {
    ::unlink(info.c_str());
    return written.error();
  }
  return true;
}

}  // namespace

std::optional<std::string> home_trash_folder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/Trash";
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.local/share/Trash";
  return std::nullopt;
}

UserTrashTest::UserTrashTest() : home_(home_trash_folder()) {
  std::string uid = std::to_string(::getuid());
  own_marker_ = "/.Trash-" + uid + "/";
  shared_marker_ = "/.Trash/" + uid + "/";
}

bool UserTrashTest::holds(std::string_view path) const {
  if (home_ && within(path, *home_)) return true;
  for (const std::string* marker : {&own_marker_, &shared_marker_}) {
    auto at = path.find(*marker);
    if (at != std::string_view::npos && at + marker->size() < path.size()) return true;
  }
  return false;
}

bool is_in_user_trash(std::string_view path) { return UserTrashTest().holds(path); }

bool is_missing_from_user_trash(std::string_view path) {
  return is_in_user_trash(path) && !is_regular_file(std::string(path));
}

Result<TrashMover::Folder> TrashMover::trash_for(const std::string& parent) {
  auto home = home_trash_folder();
  if (!home) return Error("HOME nicht gesetzt");
  auto top = mounts_.entry_for(parent);
  auto home_top = mounts_.entry_for(*home);
  const bool at_home = !top || (home_top && home_top->point == top->point);
  const std::string key = at_home ? std::string() : top->point;
  if (auto found = prepared_.find(key); found != prepared_.end()) return found->second;

  Folder trash;
  if (at_home) {
    if (auto made = ensure_folders(*home); !made) return made.error();
    trash = {*home, std::nullopt};
  } else {
    std::string base = top->point == "/" ? std::string() : top->point;
    std::string uid = std::to_string(::getuid());
    // The administrator's shared trash counts only when it is a real folder (not a link) with the
    // sticky bit; otherwise another user could have planted it to read what we trash.
    std::string shared = base + "/.Trash";
    struct stat st {};
    if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) &&
        ensure_private_folder(shared + "/" + uid)) {
      trash = {shared + "/" + uid, top->point};
    } else {
      std::string own = base + "/.Trash-" + uid;
      if (auto made = ensure_private_folder(own); !made) return made.error();
      if (::lstat(own.c_str(), &st) != 0 || st.st_uid != ::getuid()) return errno_error(EACCES);
      trash = {own, top->point};
    }
  }
  for (const auto& folder : {trash.folder + "/files", trash.folder + "/info"}) {
    if (auto made = ensure_private_folder(folder); !made) return made.error();
  }
  prepared_.emplace(key, trash);
  return trash;
}

Result<std::string> TrashMover::move(const std::string& path) {
  std::filesystem::path p(path);
  std::string name = to_utf8_lossy(p.filename().string());
  if (name.empty() || name == "." || name == "..") return Error("Dateiname nicht lesbar");
  const std::string parent = parent_folder(path);
  auto trash = trash_for(parent);
  if (!trash) return trash.error();
  std::string files = trash->folder + "/files", info = trash->folder + "/info";

  // The original place as the desktop's trash reads it back: relative to the top of the mount for a
  // trash there, absolute in the home trash.
  std::string original = mounts_.resolved(parent);
  if (original.empty()) return errno_error(errno ? errno : ENOENT);
  original = (original == "/" ? "" : original) + "/" + p.filename().string();
  if (trash->top && *trash->top != "/" && within(original, *trash->top)) {
    original = original.substr(trash->top->size() + 1);
  }
  const std::string contents = "[Trash Info]\nPath=" + escaped_path(original) +
                               "\nDeletionDate=" + local_time_text("%Y-%m-%dT%H:%M:%S") + "\n";

  // A leading full stop does not start an extension; a name ending in one has none.
  std::string stem = name, extension;
  if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  for (std::int64_t counter = 0; counter <= INT_MAX; ++counter) {
    std::string candidate = counter == 0        ? name
                            : extension.empty() ? stem + " " + std::to_string(counter)
                                                : stem + " " + std::to_string(counter) + "." + extension;
    std::string target = files + "/" + candidate;
    if (exists(target)) continue;
    std::string info_file = info + "/" + candidate + ".trashinfo";
    auto reserved = reserve(info_file, contents);
    if (!reserved) return reserved.error();
    if (!*reserved) continue;
    run_move_hook(target);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    int error = errno;
    ::unlink(info_file.c_str());
    // Another entry took the name since it was checked: the next one.
    if (error == EEXIST) continue;
    return errno_error(error);
  }
  return errno_error(EEXIST);
}

Result<std::string> move_path_to_user_trash(const std::string& path) { return TrashMover().move(path); }

std::optional<std::string> trash_info_path(std::string_view trashed_path) {
  std::filesystem::path p{std::string(trashed_path)};
  if (p.parent_path().filename() != "files" || p.filename().empty()) return std::nullopt;
  return (p.parent_path().parent_path() / "info" / (p.filename().string() + ".trashinfo")).string();
}

Status move_out_of_trash(const std::string& trashed_path, const std::string& target,
                         const std::function<Status()>& then) {
  if (auto moved = rename_file(trashed_path, target, Replace::Refused); !moved) return moved;
  if (then) {
    if (auto done = then(); !done) {
      (void)rename_file(target, trashed_path, Replace::Refused);
      return done;
    }
  }
  if (auto info = trash_info_path(trashed_path)) ::unlink(info->c_str());
  return success();
}

void set_trash_move_hook(std::function<void(const std::string& candidate)> hook) {
  std::lock_guard lock(hook_mutex);
  move_hook = std::move(hook);
}

}  // namespace lumora::platform
