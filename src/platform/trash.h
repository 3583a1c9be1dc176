// The user's trash (the freedesktop Trash): the home trash below $XDG_DATA_HOME (default
// ~/.local/share) for files on the home volume, and a per-user trash folder at the top of every other
// mount (".Trash/<uid>" where the administrator made ".Trash" sticky, else ".Trash-<uid>"). Each
// trashed entry lies in "files/" under its trash name, with "info/<name>.trashinfo" beside it telling
// where it came from and when, so the desktop's own trash can put it back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"
#include "platform/volumes.h"

namespace lumora::platform {

// "$XDG_DATA_HOME/Trash", or "$HOME/.local/share/Trash"; nothing when neither variable is set.
std::optional<std::string> home_trash_folder();

// True when the path lies inside the home trash, or inside a ".Trash-<uid>" or ".Trash/<uid>" folder
// of this user on another mount. Reads only the environment.
bool is_in_user_trash(std::string_view path);

// The same test for many paths: the environment and the user id are read once, at construction.
class UserTrashTest {
 public:
  UserTrashTest();
  bool holds(std::string_view path) const;

 private:
  std::optional<std::string> home_;
  std::string shared_marker_;  // "/.Trash/<uid>/"
  std::string own_marker_;     // "/.Trash-<uid>/"
};

// True when the path lies inside the user's trash and no regular file is there (links followed): the
// file was in the trash and the trash has been emptied since. Never fails.
bool is_missing_from_user_trash(std::string_view path);

// Moves the file or folder (a final symbolic link itself, not its target) into the trash of its
// volume and answers its path there. Its name is kept when free, else "<stem> <n>.<ext>" with n from
// 1 up. The name is reserved by creating its info file exclusively, the info file is written before
// the move, and the move never replaces an entry: a name taken in between is given up for the next.
// Nothing is ever copied or deleted. Errors: "HOME nicht gesetzt", "Dateiname nicht lesbar", or the
// system's text.
Result<std::string> move_path_to_user_trash(const std::string& path);

// Moves for one command: the mount table read once, each trash folder prepared once.
class TrashMover {
 public:
  // As move_path_to_user_trash.
  Result<std::string> move(const std::string& path);
  // The mounts as this mover sees them.
  MountLookup& mounts() { return mounts_; }

 private:
  struct Folder {
    std::string folder;              // holds files/ and info/
    std::optional<std::string> top;  // the mount point, for a trash at the top of a mount
  };
  Result<Folder> trash_for(const std::string& parent);

  MountLookup mounts_;
  std::unordered_map<std::string, Folder> prepared_;
};

// The info file that belongs to an entry of a trash's "files/" folder; nothing for another path.
std::optional<std::string> trash_info_path(std::string_view trashed_path);

// Takes an entry out of the trash to `target` without replacing anything there, then runs `then`
// (when given) and drops the entry's info file. When the move fails (the system's text) or `then`
// fails (its failure), the entry is in the trash as it was.
Status move_out_of_trash(const std::string& trashed_path, const std::string& target,
                         const std::function<Status()>& then = nullptr);

// Tests only: called with the trash path chosen for an entry after its name has been reserved and
// before the entry is moved. Null removes it.
void set_trash_move_hook(std::function<void(const std::string& candidate)> hook);

}  // namespace lumora::platform
