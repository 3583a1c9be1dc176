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
std::vector<MountBase> default_mount_bases();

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

// One line of /proc/self/mountinfo: where a file system is mounted and its type name ("ext4",
// "cifs", "fuse.sshfs", …).
struct MountEntry {
  std::string point;
  std::string fstype;
};

// The entries of a mountinfo text in its order, with the octal escapes of the paths decoded; lines
// that do not have the fields are passed over.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// The mount table of this process; empty when it cannot be read.
std::vector<MountEntry> read_mount_table();

// The mount points of the mount table.
std::unordered_set<std::string> read_mount_points();

// The entry whose mount point holds the absolute path (components compared byte for byte), the
// deepest and, among equal ones, the last mounted; nothing when none does.
std::optional<MountEntry> mount_entry_for(std::string_view path, const std::vector<MountEntry>& table);

// Mount lookups for one command: the mount table read once, each folder resolved once.
class MountLookup {
 public:
  MountLookup();

  // The folder with every link resolved (realpath), or empty when it cannot be resolved (errno set).
  const std::string& resolved(const std::string& folder);
  // The mount point of the file system holding `path`: the entry of its nearest existing folder;
  // nothing when no entry holds it.
  std::optional<MountEntry> entry_for(const std::string& path);

 private:
  std::vector<MountEntry> table_;
  std::unordered_map<std::string, std::string> resolved_;
};

// What a file system type says about where the files are. Only names known for certain count: a FUSE
// file system of another kind may be local or remote, and so may a type not listed.
enum class VolumeKind { Local, Network, Unknown };
VolumeKind volume_kind(std::string_view fstype);

// Tests put a made-up mount table and mount bases in place of the system's for the whole process;
// the destructor brings the system's back.
class ScopedMountTable {
 public:
  ScopedMountTable(std::string mountinfo_text, std::vector<MountBase> bases);
  ~ScopedMountTable();
  ScopedMountTable(const ScopedMountTable&) = delete;
  ScopedMountTable& operator=(const ScopedMountTable&) = delete;
};

}  // namespace lumora::platform
