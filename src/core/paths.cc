/*
 * Works on paths purely as text and never asks the file system, so symbolic links are not
 * resolved. Folder tests and LIKE patterns first drop trailing slashes through normalized_view, so
 * that "/a/" and "/a" mean the same folder. Equality by components instead walks both paths in
 * step and stops at the first difference.
 */
#include "core/paths.h"

#include <vector>

namespace lumora {

namespace {

// normalize_catalog_path as a view of the given text.
std::string_view normalized_view(std::string_view path) {
  // The root "/" must keep its only slash.
  if (path.size() == 1) return path;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string normalize_catalog_path(std::string_view path) { return std::string(normalized_view(path)); }

std::optional<std::string> lexically_normal_path(std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> names;
  for (std::size_t from = 1; from <= path.size();) {
    std::size_t slash = path.find('/', from);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view name = path.substr(from, slash - from);
    if (name == "..") {
      // ".." at the root stays there: "/../a" gives "/a", and "/a/./b/../c" gives "/a/c".
      if (!names.empty()) names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(name);
    }
    from = slash + 1;
  }
  std::string out;
  for (auto name : names) {
    out += '/';
    out += name;
  }
  return out.empty() ? std::string("/") : out;
}

std::string folder_order_key(std::string_view folder_path) {
  std::string slashed(folder_path);
  // Converted before normalizing, so that trailing backslashes are trimmed as well.
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  return normalize_catalog_path(slashed);
}

// Called for every folder of every tree: compares views, never copies.
bool path_is_within_folder(std::string_view path, std::string_view folder) {
  std::string_view p = normalized_view(path);
  std::string_view f = normalized_view(folder);
  if (p == f) return true;
  // The root already ends in its slash, so the separator test below would look one character too
  // far and reject "/a".
  if (f == "/") return p.starts_with('/');
  // The slash after the prefix keeps "/photos2" out of "/photos"; the size test first keeps the
  // index in range.
  return p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/';
}

std::string escape_like_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // The backslash is escaped too, or one in the text would swallow the next character. SQLite's
    // LIKE has no default escape character, so the query must say ESCAPE '\'.
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

namespace {

// The components of a path one after the other, with an absolute path's root as a component of its
// own. A "." counts only where it begins a relative path ("./a" is not "a"); anywhere else it names
// nothing. Walked rather than collected: most paths compared differ early.
class PathComponents {
 public:
  explicit PathComponents(std::string_view path) : path_(path), root_(path.starts_with('/')) {}

  // The next component; nothing after the last.
  std::optional<std::string_view> next() {
    if (root_) {
      root_ = false;
      return std::string_view("/");
    }
    while (at_ < path_.size()) {
      std::size_t begin = at_;
      std::size_t end = path_.find('/', begin);
      if (end == std::string_view::npos) end = path_.size();
      at_ = end + 1;
      std::string_view part = path_.substr(begin, end - begin);
      // Empty parts come from doubled, trailing or leading slashes, the last because the root was
      // reported already: "/a//./b/" yields "/", "a", "b".
      if (!part.empty() && (part != "." || begin == 0)) return part;
    }
    return std::nullopt;
  }

 private:
  std::string_view path_;
  bool root_;
  std::size_t at_ = 0;
};

}  // namespace

bool compare_paths_by_components(std::string_view a, std::string_view b) {
  PathComponents in_a(a), in_b(b);
  for (;;) {
    auto part_a = in_a.next(), part_b = in_b.next();
    // A path that ends early yields nothing, which is unequal to any component. ".." is compared
    // as it stands, so "a/../b" is not "b".
    if (part_a != part_b) return false;
    if (!part_a) return true;
  }
}

std::string folder_descendants_like_pattern(std::string_view folder) {
  std::string f = normalize_catalog_path(folder);
  // Appending "/%" to the root would demand two slashes.
  if (f == "/") return "/%";
  return escape_like_pattern(f) + "/%";
}

std::optional<std::string_view> parent_folder(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return std::nullopt;
  // The parent of "/a" is "/", not an empty text.
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

// Trailing slashes go first: "/a/b/" gives "/a", where parent_folder alone would give "/a/b".
std::optional<std::string_view> folder_of_item(std::string_view path) {
  if (path.size() > 1) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  }
  return parent_folder(path);
}

std::int64_t path_component_count(std::string_view path) {
  // The root counts as one, repeated slashes add nothing: "/a//b/" has 3 components.
  std::int64_t count = path.starts_with('/') ? 1 : 0;
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/') ++at;
    if (at == path.size()) break;
    ++count;
    while (at < path.size() && path[at] != '/') ++at;
  }
  return count;
}

std::string last_path_component(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // With nothing after the last slash the whole path is returned, so "/" stays "/".
  return name.empty() ? std::string(path) : std::string(name);
}

}  // namespace lumora
