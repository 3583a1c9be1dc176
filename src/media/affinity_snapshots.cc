/*
 * Scans the folder of a document for its numbered JPEG siblings and keeps the one with the highest
 * number. Each name is tested as text first, and just the names that fit cost a file status call.
 */
#include "media/affinity_snapshots.h"

#include <cerrno>
#include <filesystem>
#include <string_view>

#include "core/utf8.h"
#include "platform/files.h"

namespace lumora {

std::optional<std::uint32_t> snapshot_number(std::string_view middle) {
  if (middle.starts_with('+')) middle.remove_prefix(1);
  if (middle.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : middle) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the digits run.
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

std::optional<std::pair<std::uint32_t, std::string>> affinity_snapshot_companion(
    const std::string& document) {
  namespace fs = std::filesystem;
  fs::path doc(document);
  std::string stem = doc.stem().string();
  if (!is_valid_utf8(stem)) return std::nullopt;
  std::string prefix = stem + "_";
  constexpr std::string_view suffix = ".af.jpg";
  std::string folder = doc.parent_path().empty() ? std::string(".") : doc.parent_path().string();
  auto dir = platform::open_dir(folder);
  if (!dir) return std::nullopt;
  std::optional<std::pair<std::uint32_t, std::string>> best;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    // The length test keeps prefix and suffix from overlapping and the subtraction below from
    // wrapping. "abc_3.af.jpg" for "abc" leaves 12 - 4 - 7 = 1 character, "3".
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix) ||
        !is_valid_utf8(name)) {
      continue;
    }
    auto number = snapshot_number(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
    if (!number) continue;
    // Links are not followed, so a link to a JPEG is no regular file and is skipped.
    auto status = platform::file_status_at(dirfd(dir.get()), entry->d_name, platform::Links::NoFollow);
    if (!status || !status->is_regular_file()) continue;
    // Cutting the four characters of ".jpg" gives the document that would own this JPEG.
    std::string sibling(name.substr(0, name.size() - 4));  // "<stem>_<n>.af"
    if (platform::file_status_at(dirfd(dir.get()), sibling.c_str(), platform::Links::NoFollow)) continue;
    if (!best || *number >= best->first)
      best.emplace(*number, (fs::path(folder) / std::string(name)).string());
  }
  return best;
}

}  // namespace lumora
