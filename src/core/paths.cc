#include "core/paths.h"

namespace lumora {

std::string normalize_catalog_path(std::string_view path) {
  if (path.size() == 1) return std::string(path);
  std::size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  return std::string(path.substr(0, end));
}

bool path_is_within_folder(std::string_view path, std::string_view folder) {
  std::string p = normalize_catalog_path(path);
  std::string f = normalize_catalog_path(folder);
  if (p == f) return true;
  if (f == "/") return p.starts_with('/');
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

std::string escape_like_pattern(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string folder_descendants_like_pattern(std::string_view folder) {
  std::string f = normalize_catalog_path(folder);
  if (f == "/") return "/%";
  return escape_like_pattern(f) + "/%";
}

}  // namespace lumora
