#include "imaging/generated_file_names.h"

#include "core/paths.h"
#include "core/time.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace lumora::imaging {

namespace {

// Trailing separators and "." components name the folder before them.
std::string_view without_trailing_separators(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    if (!path.ends_with("/.")) return path;
    path.remove_suffix(1);
  }
}

}  // namespace

bool split_file_name(std::string_view path, FileNameParts& parts) {
  path = without_trailing_separators(path);
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  parts.name = name;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    parts.stem = name;
    parts.extension = {};
  } else {
    parts.stem = name.substr(0, dot);
    parts.extension = name.substr(dot + 1);
  }
  return true;
}

Result<std::string> unique_generated_jpg_path(std::string_view path, std::string_view tag) {
  auto folder = parent_folder(without_trailing_separators(path));
  if (!folder) return Error(kNoOutputFolder);
  FileNameParts parts;
  bool named = split_file_name(path, parts);
  std::string stem = named && is_valid_utf8(parts.stem) ? std::string(parts.stem) : "Bild";
  std::string ext = named && !parts.extension.empty() && is_valid_utf8(parts.extension)
                        ? std::string(parts.extension)
                        : "jpg";
  std::string base(*folder);
  if (!base.ends_with('/')) base += '/';
  base += stem + "." + std::string(tag);
  auto candidate = base + "." + ext;
  if (!platform::exists(candidate)) return candidate;
  for (int n = 1; n <= 9999; ++n) {
    candidate = base + "-" + std::to_string(n) + "." + ext;
    if (!platform::exists(candidate)) return candidate;
  }
  return base + "-" + std::to_string(now_timestamp()) + "." + ext;
}

}  // namespace lumora::imaging
