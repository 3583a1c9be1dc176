#include "platform/volumes.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace lumora::platform {
namespace {

// "\040" and the other escapes of mountinfo's path fields.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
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

}  // namespace

const std::vector<MountBase>& default_mount_bases() {
  static const std::vector<MountBase> bases = {
      {"/media", 2}, {"/run/media", 2}, {"/mnt", 1}, {"/Volumes", 1}};
  return bases;
}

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
      if (next == end + 1) break;
      end = next;
      ++found;
    }
    if (found == base.depth) return std::string(path.substr(0, end));
  }
  return std::nullopt;
}

std::unordered_set<std::string> read_mount_points() {
  std::unordered_set<std::string> points;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Fields: id, parent id, major:minor, root, mount point, …
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point) points.insert(unescape_mount_field(point));
  }
  return points;
}

VolumeCheck::VolumeCheck(std::vector<MountBase> bases) : bases_(std::move(bases)) {}

bool VolumeCheck::mounted(const std::string& folder) {
  struct stat self {
  }, parent{};
  if (::stat(folder.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return false;
  std::string above = folder;
  std::size_t slash = above.rfind('/');
  above.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
  if (slash == std::string::npos) above[0] = '/';
  if (::stat(above.c_str(), &parent) == 0 && parent.st_dev != self.st_dev) return true;
  // A bind mount or a second mount of the same file system keeps the device: ask the mount table.
  if (!mount_points_) mount_points_ = read_mount_points();
  return mount_points_->count(folder) > 0;
}

bool VolumeCheck::available(std::string_view path) {
  auto folder = volume_folder_of(path, bases_);
  if (!folder) return true;
  auto cached = cache_.find(*folder);
  if (cached != cache_.end()) return cached->second;
  bool answer = mounted(*folder);
  cache_.emplace(*folder, answer);
  return answer;
}

}  // namespace lumora::platform
