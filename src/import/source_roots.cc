/*
 * Finds the id of the root that holds a path by reading the roots table and comparing paths in
 * C++. The query's order decides between nested roots: refresh reads the shortest path first and
 * gets the outermost, while the output and target lookups read the longest first and get the
 * innermost. The output lookup may add a row. The target lookup goes through SourceRoots, which
 * keeps the roots and the resolved folders for a series of calls and also compares the real
 * locations. Free functions that return a Result turn a thrown database error into that Result;
 * upsert_root lets it through.
 */
#include "import/source_roots.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_types.h"
#include "core/paths.h"
#include "core/time.h"
#include "core/utf8.h"

namespace lumora::import {
namespace {

std::vector<std::pair<std::int64_t, std::string>> read_roots(db::Connection& db, std::string_view sql) {
  std::vector<std::pair<std::int64_t, std::string>> roots;
  db::Statement s(db, sql);
  while (s.step()) roots.emplace_back(s.int64(0), s.text(1));
  return roots;
}

// Roots that hold the same path are prefixes of each other, so length order is nesting order: for
// "/a/b/c.jpg" the root "/a/b" comes before "/a", and the first hit is the innermost.
constexpr std::string_view kLongestFirst = "SELECT id, path FROM roots ORDER BY length(path) DESC";

// The root with the longest path that is the text or holds it, compared byte for byte.
std::optional<std::int64_t> innermost_of(
    const std::vector<std::pair<std::int64_t, std::string>>& longest_first, std::string_view text) {
  for (const auto& [id, path] : longest_first) {
    // The character after the prefix must be a slash, or the root "/a/b" would also claim
    // "/a/bc/x.jpg".
    if (text == path ||
        (text.size() > path.size() && text.compare(0, path.size(), path) == 0 && text[path.size()] == '/'))
      return id;
  }
  return std::nullopt;
}

std::optional<std::int64_t> innermost_root(db::Connection& db, const std::string& text) {
  return innermost_of(read_roots(db, kLongestFirst), text);
}

// A folder the user chose becomes a full source root, an output folder made a root before included.
// An output folder stays one until then.
std::int64_t insert_or_update_root(db::Connection& db, const std::string& folder,
                                   const std::string& display_name, bool output_folder) {
  // The min() carries the rule for the flag: stored 1 and new 0 give 0, stored 0 and new 1 stay 0,
  // so a full root is never turned back into an output folder.
  db::execute(db,
              "INSERT INTO roots(path, display_name, last_scan_at, output_folder) VALUES(?1, ?2, ?3, ?4) "
              "ON CONFLICT(path) DO UPDATE SET display_name=excluded.display_name, "
              "last_scan_at=excluded.last_scan_at, output_folder=min(output_folder, excluded.output_folder)",
              folder, display_name, now_timestamp(), static_cast<std::int64_t>(output_folder));
  // The id is read back by path because an upsert that ends in the update does not set SQLite's
  // last insert id.
  auto id = db::query_int(db, "SELECT id FROM roots WHERE path=?1", folder);
  if (!id) throw Error("Query returned no rows");
  return *id;
}

}  // namespace

std::int64_t upsert_root(db::Connection& db, const std::string& folder, const std::string& display_name) {
  return insert_or_update_root(db, folder, display_name, false);
}

Result<std::int64_t> root_id_for_refresh(db::Connection& db, std::string_view folder) {
  return catch_result([&]() -> Result<std::int64_t> {
    std::string text = to_utf8_lossy(folder);
    // Shortest path first, so the first match is the outermost root. Both sides are normalised
    // here, unlike the byte comparison in innermost_of.
    for (const auto& [id, path] : read_roots(db, "SELECT id, path FROM roots ORDER BY length(path) ASC")) {
      if (path_is_within_folder(normalize_catalog_path(text), normalize_catalog_path(path))) return id;
    }
    return Error("Ordner liegt nicht in einem Source-Root");
  });
}

Result<std::int64_t> root_id_for_output(db::Connection& db, std::string_view output_path) {
  return catch_result([&]() -> Result<std::int64_t> {
    if (auto id = innermost_root(db, to_utf8_lossy(output_path))) return *id;
    // The folder is split off the original bytes and converted to UTF-8 afterwards. A bare "x.jpg"
    // has an empty parent and ends in the error.
    std::filesystem::path parent = std::filesystem::path(std::string(output_path)).parent_path();
    if (parent.empty()) return Error("Ausgabeordner konnte nicht bestimmt werden");
    std::string parent_text = to_utf8_lossy(parent.string());
    auto last = final_component(parent.string());
    // Without a last component, or with one that is not valid UTF-8, the whole converted folder
    // path serves as the display name.
    std::string display = last && is_valid_utf8(*last) ? std::string(*last) : parent_text;
    return insert_or_update_root(db, parent_text, display, true);
  });
}

Result<std::int64_t> root_for_target_path(db::Connection& db, std::string_view path) {
  // The constructor reads the roots and may throw, so it has to run inside catch_result.
  return catch_result([&]() -> Result<std::int64_t> { return SourceRoots(db).root_for_target_path(path); });
}

SourceRoots::SourceRoots(db::Connection& db) : longest_first_(read_roots(db, kLongestFirst)) {}

const std::optional<std::string>& SourceRoots::resolved(const std::string& folder) const {
  // A new entry starts as an empty optional and stays so when realpath fails. Failures are thus
  // remembered too: a folder created later is still missing for this object. The method writes the
  // map although it is const, so calls on one object must not overlap.
  auto [it, fresh] = resolved_.try_emplace(folder);
  if (fresh) {
    // With a null buffer realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(folder.c_str(), nullptr), &std::free);
    if (real) it->second = std::string(real.get());
  }
  return it->second;
}

Result<std::int64_t> SourceRoots::root_for_target_path(std::string_view path) const {
  Error outside("Ziel liegt nicht in einem Source-Root");
  std::string text = to_utf8_lossy(path);
  // "<root>/../../x" starts with the root's text and still lies outside it.
  for (std::size_t from = 0; from <= text.size();) {
    std::size_t slash = text.find('/', from);
    if (slash == std::string::npos) slash = text.size();
    std::string_view name = std::string_view(text).substr(from, slash - from);
    // Whole components are compared, so "..x" passes. In "/a/.." the components are "", "a" and
    // "..", and the last one is refused.
    if (name == "." || name == "..") return outside;
    // After the last component this is size + 1, which ends the loop.
    from = slash + 1;
  }
  auto id = innermost_of(longest_first_, text);
  if (!id) return outside;
  const std::string* root = nullptr;
  for (const auto& [root_id, root_path] : longest_first_)
    if (root_id == *id) root = &root_path;
  // The place itself when it exists, else its folder; when neither is there, the caller's own check
  // of the folder reports it.
  std::string place = text;
  auto real = resolved(place);
  std::string rest;
  if (!real) {
    auto folder = parent_folder(text);
    if (!folder) return *id;
    // For a missing "/a/b/new.jpg" in the folder "/a/b" the rest is "/new.jpg"; it is put back
    // behind the resolved folder for the final check.
    rest = text.substr(folder->size());
    real = resolved(std::string(*folder));
    if (!real) return *id;
  }
  // The root is resolved as well, since it may itself be reached through a link and would then
  // never match a resolved target.
  const auto& real_root = resolved(*root);
  if (!real_root) return *id;
  // With "/a/l" linking to "/c", the target "/a/l/x.jpg" matches the root "/a" as text but
  // resolves to "/c/x.jpg" and is refused.
  if (!path_is_within_folder(*real + rest, *real_root)) return outside;
  return *id;
}

}  // namespace lumora::import
