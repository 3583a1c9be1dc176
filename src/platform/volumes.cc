/*
 * Tells which mount or removable volume a path belongs to, whether that volume is mounted, and
 * what kind of file system it has. The mount table comes from the kernel's mountinfo text or from
 * a process-wide override guarded by a mutex, and both go through the same parser. MountLookup
 * resolves paths against a table taken at its construction, while VolumeCheck first works on the
 * path's text and then asks the file system. Both remember their answers for their lifetime, so a
 * new object is needed to see later mounts.
 */
#include "platform/volumes.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace lumora::platform {
namespace {

// "\040" and the other escapes of mountinfo's path fields.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // An escape needs three octal digits after the backslash: "\040" is 32, a blank. The output is
    // not scanned again, so "\134040" becomes a backslash followed by the plain text "040".
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

struct MountOverride {
  std::string text;
  std::vector<MountBase> bases;
};
std::mutex override_mutex;
std::optional<MountOverride> mount_override;

// Returns a copy made under the lock, so the caller can go on using it after the override has been
// replaced or removed.
std::optional<MountOverride> current_override() {
  std::lock_guard lock(override_mutex);
  return mount_override;
}

// Whole components: "/mnt" holds "/mnt/a" but not "/mntx"; "/" holds every absolute path.
bool holds(std::string_view folder, std::string_view path) {
  // The root needs its own case: for "/mnt" the general test would look for a slash at index 1 and
  // find "m".
  if (folder == "/") return path.starts_with('/');
  return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

// The number is how many components below the base name a volume: "/media/anna/stick" has two
// below "/media", "/mnt/disk" one below "/mnt".
std::vector<MountBase> default_mount_bases() {
  if (auto o = current_override()) return o->bases;
  return {{"/media", 2}, {"/run/media", 2}, {"/mnt", 1}, {"/Volumes", 1}};
}

// Compares text only and never touches the disk. For "/media/anna/stick/a.mp3" with depth 2, end
// moves from 6 to 11 to 17 and the answer is "/media/anna/stick". "/media/anna" alone stops at one
// component and belongs to no volume.
std::optional<std::string> volume_folder_of(std::string_view path, const std::vector<MountBase>& bases) {
  for (const auto& base : bases) {
    if (path.size() <= base.folder.size() || path.substr(0, base.folder.size()) != base.folder ||
        path[base.folder.size()] != '/')
      continue;
    // Walk `depth` components below the base; each must be non-empty.
    std::size_t end = base.folder.size();
    int found = 0;
    while (found < base.depth && end < path.size() && path[end] == '/') {
      std::size_t next = path.find('/', end + 1);
      if (next == std::string_view::npos) next = path.size();
      // An empty component, from a double or trailing slash, ends the walk before the depth is
      // reached.
      if (next == end + 1) break;
      end = next;
      ++found;
    }
    if (found == base.depth) return std::string(path.substr(0, end));
  }
  return std::nullopt;
}

std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> table;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // Without a final line feed, end is npos and the rest of the text is the last line.
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // id, parent id, major:minor, root, mount point, options, optional fields…, "-", type, source, …
    // Only blanks part the fields: the kernel escapes blanks, tabs, line feeds and backslashes in a
    // path and writes every other byte as it is, so a name may hold a carriage return.
    std::vector<std::string_view> fields;
    for (std::size_t at = 0; at < line.size();) {
      std::size_t blank = line.find(' ', at);
      if (blank == std::string_view::npos) blank = line.size();
      // Blanks in a row produce no empty field, so the indexes below stay right.
      if (blank > at) fields.push_back(line.substr(at, blank - at));
      at = blank + 1;
    }
    if (fields.size() < 5) continue;
    std::string_view fstype;
    // The number of optional fields varies, so the type is found through the "-" before it. In "36
    // 35 98:0 / /mnt rw shared:1 - ext4 /dev/sda1 rw" the mount point is field 4, the dash field 7
    // and the type field 8.
    for (std::size_t i = 5; i + 1 < fields.size(); ++i) {
      if (fields[i] == "-") {
        fstype = fields[i + 1];
        break;
      }
    }
    // A line without a separator and a type after it is dropped rather than stored half filled.
    if (fstype.empty()) continue;
    table.push_back(
        {unescape_mount_field(std::string(fields[4])), unescape_mount_field(std::string(fstype))});
  }
  return table;
}

std::vector<MountEntry> read_mount_table() {
  if (auto o = current_override()) return parse_mount_table(o->text);
  std::ifstream in("/proc/self/mountinfo");
  std::stringstream text;
  // If the file cannot be opened, the text stays empty and so does the table.
  text << in.rdbuf();
  return parse_mount_table(text.str());
}

std::unordered_set<std::string> read_mount_points() {
  std::unordered_set<std::string> points;
  for (auto& entry : read_mount_table()) points.insert(std::move(entry.point));
  return points;
}

// The longest matching mount point wins: with "/" and "/mnt" in the table, "/mnt/a" belongs to
// "/mnt". The path is compared as written, so links must be resolved beforehand.
std::optional<MountEntry> mount_entry_for(std::string_view path, const std::vector<MountEntry>& table) {
  const MountEntry* best = nullptr;
  for (const auto& entry : table) {
    if (!holds(entry.point, path)) continue;
    // A later mount on the same point hides the earlier one.
    if (!best || entry.point.size() >= best->point.size()) best = &entry;
  }
  if (!best) return std::nullopt;
  return *best;
}

MountLookup::MountLookup() : table_(read_mount_table()) {}

// A failure is remembered too, as an empty string. The reference stays valid while more folders
// are added, because unordered_map does not move its elements.
const std::string& MountLookup::resolved(const std::string& folder) {
  auto found = resolved_.find(folder);
  if (found != resolved_.end()) return found->second;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
  // Saved because the map insertion may change errno, and the caller in the trash code reads it
  // when the result is empty. An answer from the map leaves errno untouched.
  int error = errno;
  auto& slot = resolved_[folder];
  if (real) slot = real.get();
  errno = error;
  return slot;
}

// Climbs to the nearest folder that resolves, so a path not yet created still gets its mount: a
// missing "/mnt/a/new" is judged by "/mnt/a".
std::optional<MountEntry> MountLookup::entry_for(const std::string& path) {
  std::string folder = path;
  while (true) {
    if (const auto& real = resolved(folder); !real.empty()) return mount_entry_for(real, table_);
    if (folder.empty() || folder == "/" || folder == ".") return std::nullopt;
    auto slash = folder.rfind('/');
    // A relative path ends at "." and an absolute one at "/", where the test above stops the loop:
    // "x/y" goes to "x", then ".".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
  }
}

// Names are compared whole, so a FUSE type not listed is Unknown, not Network.
VolumeKind volume_kind(std::string_view fstype) {
  // The array size must match the list: spare entries would be empty names and would match an
  // empty fstype.
  static constexpr std::array<std::string_view, 9> network = {
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "davfs", "fuse.sshfs", "fuse.gvfsd-fuse", "afs"};
  // fuseblk is FUSE on a local block device (NTFS, exFAT drives).
  static constexpr std::array<std::string_view, 25> local = {
      "ext2",     "ext3",   "ext4",    "xfs",   "btrfs", "f2fs",    "jfs",     "reiserfs", "zfs",
      "bcachefs", "nilfs2", "vfat",    "msdos", "exfat", "ntfs",    "ntfs3",   "fuseblk",  "hfs",
      "hfsplus",  "udf",    "iso9660", "tmpfs", "ramfs", "overlay", "ecryptfs"};
  for (auto name : network)
    if (fstype == name) return VolumeKind::Network;
  for (auto name : local)
    if (fstype == name) return VolumeKind::Local;
  return VolumeKind::Unknown;
}

// The override applies to the whole process and to tables read from now on; a MountLookup built
// earlier keeps its own.
ScopedMountTable::ScopedMountTable(std::string mountinfo_text, std::vector<MountBase> bases) {
  std::lock_guard lock(override_mutex);
  mount_override = MountOverride{std::move(mountinfo_text), std::move(bases)};
}

ScopedMountTable::~ScopedMountTable() {
  // Clears the override instead of bringing back an earlier one, so these guards must not be
  // nested.
  std::lock_guard lock(override_mutex);
  mount_override.reset();
}

VolumeCheck::VolumeCheck(std::vector<MountBase> bases) : bases_(std::move(bases)) {}

bool VolumeCheck::mounted(const std::string& folder) {
  struct stat self {
  }, parent{};
  // A missing folder, or something that is no directory, is not mounted.
  if (::stat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  std::string above = folder;
  std::size_t slash = above.rfind('/');
  // Cuts to the parent: "/mnt/disk" becomes "/mnt", and "/disk" keeps one character, "/".
  above.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
  if (slash == std::string::npos) above[0] = '/';
  // A device different from the parent's proves a mount without reading the table, which is loaded
  // once, on the first folder that needs it.
  if (::stat(above.c_str(), &parent) == 0 && parent.st_dev != self.st_dev) return true;
  // A bind mount or a second mount of the same file system keeps the device: ask the mount table.
  if (!mount_points_) mount_points_ = read_mount_points();
  return mount_points_->count(folder) > 0;
}

bool VolumeCheck::available(std::string_view path) {
  auto folder = volume_folder_of(path, bases_);
  // A path outside the bases is on no removable volume and counts as available, whether or not it
  // exists.
  if (!folder) return true;
  auto cached = cache_.find(*folder);
  if (cached != cache_.end()) return cached->second;
  bool answer = mounted(*folder);
  // Stored per volume folder, so many files on one volume cost a single check.
  cache_.emplace(*folder, answer);
  return answer;
}

}  // namespace lumora::platform
