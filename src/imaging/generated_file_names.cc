/*
 * Builds output paths beside a source image: the source is split into folder and stem, a suffix or
 * tag is joined on, and candidates are tested against the file system until one is free. Both
 * searches start from folder_and_stem, so they share its fallback stem and its error for a path
 * without a parent.
 */
#include "imaging/generated_file_names.h"

#include "core/paths.h"
#include "core/time.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace lumora::imaging {

namespace {

// Trailing separators and "." components name the folder before them.
std::string_view without_trailing_separators(std::string_view path) {
  // Each pass can expose another ending, hence the loop: "a/b/./" becomes "a/b/.", then "a/b/",
  // then "a/b". The size check keeps a lone "/" from shrinking to nothing.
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
  // On false, `parts` keeps whatever it held before. On success its views point into the caller's
  // `path` and are valid only as long as that text.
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

namespace {

struct FolderAndStem {
  std::string folder;  // ends with '/'
  std::string stem;
};

Result<FolderAndStem> folder_and_stem(std::string_view path) {
  auto folder = parent_folder(without_trailing_separators(path));
  if (!folder) return Error(kNoOutputFolder);
  FileNameParts parts;
  // The fallback stem stays when the path has no usable name or its stem is not UTF-8.
  FolderAndStem out{std::string(*folder), "Bild"};
  // The root folder already ends with a slash; a second one must not be added.
  if (!out.folder.ends_with('/')) out.folder += '/';
  if (split_file_name(path, parts) && is_valid_utf8(parts.stem)) out.stem = std::string(parts.stem);
  return out;
}

}  // namespace

Result<GeneratedNames> GeneratedNames::beside(std::string_view source, std::string_view suffix,
                                              std::string_view extension) {
  auto where = folder_and_stem(source);
  if (!where) return where.error();
  GeneratedNames names;
  names.numbered_from_start_ = suffix.starts_with('_');
  names.base_ = where->folder + where->stem + (names.numbered_from_start_ ? "" : "-") + std::string(suffix);
  names.extension_ = "." + std::string(extension);
  return names;
}

std::string GeneratedNames::at(int i) const {
  // With count() at 10001, index 10000 and above give the time-stamped name. Index 9999 is the
  // last numbered one: "_10000" for an underscore suffix, "-9999" for the others.
  if (i >= count() - 1) return base_ + "-" + std::to_string(now_timestamp()) + extension_;
  if (numbered_from_start_) return base_ + "_" + std::to_string(i + 1) + extension_;
  return i == 0 ? base_ + extension_ : base_ + "-" + std::to_string(i) + extension_;
}

Result<std::string> generated_output_path(std::string_view source, std::string_view suffix,
                                          std::string_view extension) {
  auto names = GeneratedNames::beside(source, suffix, extension);
  if (!names) return names.error();
  // Stops before the last index, so the clock is read only once all 10000 numbered names are
  // taken.
  for (int i = 0; i + 1 < names->count(); ++i) {
    auto candidate = names->at(i);
    if (!platform::exists(candidate)) return candidate;
  }
  return names->at(names->count() - 1);
}

Result<std::string> unique_generated_jpg_path(std::string_view path, std::string_view tag) {
  auto where = folder_and_stem(path);
  if (!where) return where.error();
  FileNameParts parts;
  bool named = split_file_name(path, parts);
  // The source's extension is kept with its case: "a.PNG" with tag "x" gives "a.x.PNG", while "a."
  // gives "a.x.jpg".
  std::string ext = named && !parts.extension.empty() && is_valid_utf8(parts.extension)
                        ? std::string(parts.extension)
                        : "jpg";
  std::string base = where->folder + where->stem + "." + std::string(tag);
  auto candidate = base + "." + ext;
  if (!platform::exists(candidate)) return candidate;
  for (int n = 1; n <= 9999; ++n) {
    candidate = base + "-" + std::to_string(n) + "." + ext;
    if (!platform::exists(candidate)) return candidate;
  }
  return base + "-" + std::to_string(now_timestamp()) + "." + ext;
}

}  // namespace lumora::imaging
