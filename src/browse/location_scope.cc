/*
 * Splits stored place texts into levels and turns a place key into an SQL condition on the asset
 * alias `a`. The key passes through the same splitting as the stored texts, and the condition then
 * lists every spelling under which that place can be stored. Fragments and parameters are appended
 * side by side, because the placeholders are bound by position.
 */
#include "browse/location_scope.h"

#include <algorithm>
#include <array>

#include "core/file_types.h"
#include "core/paths.h"
#include "core/unicode_text.h"

namespace lumora::browse {
namespace {

// Serves both to recognise a leading continent and, in this spelling, to put one back in front of
// a path when filtering.
constexpr std::array<std::string_view, 8> kContinents = {
    "Europa", "Afrika", "Asien", "Nordamerika", "Südamerika", "Ozeanien", "Antarktika", "Antarktis"};

bool is_continent(std::string_view level) {
  std::string folded = ascii_lower(level);
  return std::any_of(kContinents.begin(), kContinents.end(),
                     [&](std::string_view c) { return ascii_lower(c) == folded; });
}

}  // namespace

std::vector<std::string> location_levels(std::string_view address, std::string_view name) {
  std::vector<std::string_view> pieces;
  if (!trim_unicode(name).empty()) {
    // Names are stored smallest place first, so "Bern, Schweiz" becomes "Schweiz", "Bern".
    pieces = split_all(name, ",");
    std::reverse(pieces.begin(), pieces.end());
  } else if (address.find("\u203A") != std::string_view::npos) {
    pieces = split_all(address, "\u203A");
  } else if (auto comma = address.rfind(','); comma != std::string_view::npos) {
    // A comma-separated address yields just its last piece: "Marktgasse 1, Bern, Schweiz" gives
    // "Schweiz".
    pieces = {address.substr(comma + 1)};
  } else {
    pieces = {address};
  }
  std::vector<std::string> levels;
  for (auto piece : pieces) {
    auto trimmed = trim_unicode(piece);
    if (!trimmed.empty()) levels.emplace_back(trimmed);
  }
  // The size test keeps a continent that stands alone; otherwise its place would have no level
  // left.
  if (levels.size() >= 2 && is_continent(levels.front())) levels.erase(levels.begin());
  return levels;
}

std::optional<SqlFragment> location_scope_condition(std::string_view key) {
  std::string_view trimmed = trim_unicode(key);
  std::string rest;
  if (trimmed.starts_with("auto:")) {
    for (char c : trimmed.substr(5)) {
      if (c == '|') {
        // Keys of this kind part their levels with a bar: "auto:Schweiz|Bern" reads as "Schweiz ›
        // Bern".
        rest += kPlaceSeparator;
      } else {
        rest.push_back(c);
      }
    }
  } else if (trimmed.starts_with("place:")) {
    rest = trimmed.substr(6);
  } else if (trimmed.starts_with("manual:")) {
    rest = trimmed.substr(7);
  } else {
    rest = trimmed;
  }
  auto levels = location_levels(rest, "");
  if (levels.empty()) return std::nullopt;

  std::string path = join(levels, kPlaceSeparator);
  // The levels have lost their continent but a stored address may still carry it, so "Schweiz ›
  // Bern" is also looked for as "Europa › Schweiz › Bern" and under the other continents.
  std::vector<std::string> candidates = {path};
  for (auto continent : kContinents)
    candidates.push_back(std::string(continent) + std::string(kPlaceSeparator) + path);

  std::vector<std::string> fragments;
  SqlFragment out;
  for (const auto& c : candidates) {
    // An address counts only where the name is blank, since the name wins in location_levels.
    fragments.emplace_back(
        "(trim(COALESCE(a.location_name, ''))='' AND (trim(a.location_address)=? COLLATE NOCASE OR "
        "trim(a.location_address) LIKE ? ESCAPE '\\'))");
    out.params.emplace_back(c);
    // The separator before the wildcard keeps "Bern" from matching "Berner Oberland".
    out.params.emplace_back(escape_like_pattern(c) + std::string(kPlaceSeparator) + "%");
  }
  // Comma addresses have a single level, their last piece, so only a one-level path can select
  // them.
  if (path.find("\u203A") == std::string::npos) {
    fragments.emplace_back(
        "(trim(COALESCE(a.location_name, ''))='' AND trim(a.location_address) LIKE ? ESCAPE '\\')");
    out.params.emplace_back("%, " + escape_like_pattern(path));
  }
  // Back to the stored order of names: "Bern, Schweiz" matches itself and any name ending in ",
  // Bern, Schweiz".
  std::vector<std::string> reversed(levels.rbegin(), levels.rend());
  std::string name_text = join(reversed, ", ");
  fragments.emplace_back(
      "(trim(a.location_name)=? COLLATE NOCASE OR trim(a.location_name) LIKE ? ESCAPE '\\')");
  out.params.emplace_back(name_text);
  out.params.emplace_back("%, " + escape_like_pattern(name_text));

  out.sql = "(" + join(fragments, " OR ") + ")";
  return out;
}

}  // namespace lumora::browse
