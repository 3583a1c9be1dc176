// Whether the removable volume a path lives on is there now.
//
// Removable volumes are mounted at /media/<user>/<name>, /run/media/<user>/<name>, /mnt/<name> (and
// /Volumes/<name> where that folder exists). When a volume is unplugged its folder often stays behind,
// empty, so a folder there counts as the volume only while it is a mount point: it is listed in
// /proc/self/mountinfo or lies on another device than its parent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumora::platform {

// A folder below which volumes are mounted, and how many components below it name one volume.
struct MountBase {
  std::string folder;
  int depth = 1;
};

// The Linux mount bases: /media and /run/media (user, then volume name), /mnt and /Volumes.
const std::vector<MountBase>& default_mount_bases();

// The volume folder that holds `path` (absolute, normalised), or nothing when the path does not lie
// below a mount base deep enough to name a volume. Components compare byte for byte.
std::optional<std::string> volume_folder_of(std::string_view path, const std::vector<MountBase>& bases);

// Answers for one search: each volume folder is examined once, the mount table read once.
class VolumeCheck {
 public:
  explicit VolumeCheck(std::vector<MountBase> bases = default_mount_bases());

  // False when the path lies on a volume folder that is missing or not mounted now; true otherwise
  // (also for every path outside the mount bases).
  bool available(std::string_view path);

 private:
  bool mounted(const std::string& folder);

  std::vector<MountBase> bases_;
  std::optional<std::unordered_set<std::string>> mount_points_;
  std::unordered_map<std::string, bool> cache_;
};

// The mount points of /proc/self/mountinfo, with its octal escapes decoded; empty when unreadable.
std::unordered_set<std::string> read_mount_points();

}  // namespace lumora::platform
