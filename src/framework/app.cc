/*
 * Parses and prints three-part versions and decides which file paths and URLs count as the app's
 * own. The path and URL checks are pure text comparisons that touch neither disk nor network, so
 * paths must arrive already resolved.
 */
#include "framework/app.h"

#include <charconv>

namespace lumora::framework {

std::string SemanticVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  SemanticVersion v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // Reading into an unsigned type, from_chars accepts no sign or leading space and reports
    // overflow as an error, so "1.-2.3" fails here.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p)
      return Result<SemanticVersion>::failure("invalid version `" + std::string(text) + "`");
    p = next;
    if (i < 2) {
      if (p == end || *p != '.')
        return Result<SemanticVersion>::failure("invalid version `" + std::string(text) + "`");
      ++p;
    }
  }
  // Text left after the third number is refused, as in "1.2.3-beta".
  if (p != end) return Result<SemanticVersion>::failure("invalid version `" + std::string(text) + "`");
  return v;
}

bool path_in_scope(std::string_view path, const std::vector<std::string>& scope) {
  if (path.empty() || path[0] != '/') return false;
  for (const auto& pattern : scope) {
    std::string_view p = pattern;
    if (p.size() < 3 || p.substr(p.size() - 3) != "/**") continue;
    std::string_view folder = p.substr(0, p.size() - 3);
    if (folder.empty()) return true;  // "/**"
    // Strictly below the folder: the folder itself is not a file we serve.
    if (path.size() > folder.size() + 1 && path.substr(0, folder.size()) == folder &&
        path[folder.size()] == '/') {
      // As in a shell's globs, "**" does not match hidden names: ~/.ssh and the like stay private.
      if (path.find("/.", folder.size()) == std::string_view::npos) return true;
    }
  }
  return false;
}

namespace {

bool url_has_origin(std::string_view url, std::string_view origin) {
  // substr stops at the end of a shorter URL, which then compares unequal. The comparison is
  // case-sensitive.
  if (url.substr(0, origin.size()) != origin) return false;
  std::string_view rest = url.substr(origin.size());
  // "lumora://localhost.evil" or "lumora://localhost:1" are other origins.
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace

bool is_app_origin_url(std::string_view url) { return url_has_origin(url, kAppOrigin); }

bool is_asset_origin_url(std::string_view url) { return url_has_origin(url, kAssetOrigin); }

}  // namespace lumora::framework
