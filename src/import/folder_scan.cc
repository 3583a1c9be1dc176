/*
 * Turns a folder on disk into the lists an import works with. The walk collects supported media
 * files and drops hidden, system and excluded entries on the way down, so nothing below them is
 * opened. Around it, catalogue folder rows are created for the top-level subfolders and deleted
 * again for those that received no file, which needs the registered list and the walk's result
 * together. Paths are compared in the form normalize_catalog_path gives them; the walk itself
 * returns them as spelled on disk.
 */
#include "import/folder_scan.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "core/file_types.h"
#include "core/paths.h"
#include "core/time.h"
#include "core/utf8.h"
#include "platform/files.h"

namespace lumora::import {
namespace {

bool is_hidden_name(std::string_view name) { return !name.empty() && name.front() == '.'; }
bool is_system_component(std::string_view name) { return is_hidden_name(name) || name == "__MACOSX"; }

enum class Kind { File, Directory, Other };

// The entry's type without following a symbolic link; stat only when the listing does not say.
Kind entry_kind(DIR* dir, const dirent* entry) {
  switch (entry->d_type) {
    case DT_REG:
      return Kind::File;
    case DT_DIR:
      return Kind::Directory;
    // Some file systems leave the type out of the listing; only then is the extra status call
    // made.
    case DT_UNKNOWN:
      break;
    // Symbolic links end up here as well, so the walk neither enters a linked folder nor records a
    // linked file.
    default:
      return Kind::Other;
  }
  auto st = platform::file_status_at(dirfd(dir), entry->d_name, platform::Links::NoFollow);
  if (!st) return Kind::Other;
  if (st->is_regular_file()) return Kind::File;
  if (st->is_directory()) return Kind::Directory;
  return Kind::Other;
}

std::string join(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  // A folder that already ends in a slash gets no second one: "/" and "a" give "/a", not "//a".
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

}  // namespace

bool is_hidden_or_system_entry(std::string_view path, std::string_view import_folder) {
  auto own = final_component(path);
  if (own && is_hidden_name(to_utf8_lossy(*own))) return true;
  std::string normalized = normalize_catalog_path(path), folder = normalize_catalog_path(import_folder);
  // The import folder's own parents are not examined: with "/x/.data/in" as the import folder,
  // "/x/.data/in/a.jpg" is not hidden.
  if (normalized == folder || !path_is_within_folder(normalized, folder)) return false;
  // For folder "/a/b" and path "/a/b/c/d.jpg" five characters are cut, leaving "c/d.jpg". The root
  // already ends in its slash, so only one is cut there.
  std::string_view rest = std::string_view(normalized).substr(folder == "/" ? 1 : folder.size() + 1);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    if (is_system_component(rest.substr(0, slash))) return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

ExcludedFolders::ExcludedFolders(std::vector<std::string> folders) {
  for (auto& f : folders) {
    std::string n = normalize_catalog_path(f);
    // Both containers hold the same normalised paths: the set answers the exact lookup, the list
    // is scanned for containment.
    set_.insert(n);
    folders_.push_back(std::move(n));
  }
}

ExcludedFolders ExcludedFolders::read(db::Connection& db) {
  std::vector<std::string> folders;
  db::Statement s(db, "SELECT path FROM excluded_folders");
  while (s.step()) folders.push_back(s.text(0));
  return ExcludedFolders(std::move(folders));
}

bool ExcludedFolders::contains(std::string_view path) const {
  if (folders_.empty()) return false;
  std::string normalized = normalize_catalog_path(to_utf8_lossy(path));
  for (const auto& folder : folders_) {
    if (path_is_within_folder(normalized, folder)) return true;
  }
  return false;
}

std::unordered_set<std::string> catalogued_paths(db::Connection& db) {
  std::unordered_set<std::string> paths;
  db::Statement s(db, "SELECT path FROM assets");
  while (s.step()) paths.insert(normalize_catalog_path(s.text(0)));
  return paths;
}

WalkResult walk_media_files(const std::string& folder, const ExcludedFolders& excluded,
                            const std::atomic<bool>& cancel,
                            const std::function<void(std::uint64_t)>& on_found) {
  WalkResult result;
  auto own = final_component(folder);
  // The containment test runs once, for the start folder and its parents. Below it the cheaper
  // exact lookup is enough, because an excluded folder is never entered.
  if ((own && is_hidden_name(to_utf8_lossy(*own))) || excluded.contains(folder)) return result;

  // An explicit stack instead of recursion, so deep trees do not use up the call stack. A folder's
  // own files come before those of its subfolders.
  std::vector<std::string> pending{folder};
  while (!pending.empty()) {
    if (cancel.load(std::memory_order_relaxed)) break;
    std::string dir_path = std::move(pending.back());
    pending.pop_back();
    platform::DirHandle dir = platform::open_dir(dir_path);
    if (!dir) {
      // A missing import folder simply has no files; a folder we may not read is worth counting.
      if (errno != ENOENT && errno != ENOTDIR) ++result.unreadable_folders;
      continue;
    }
    std::vector<std::string> subfolders;
    while (const dirent* entry = readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Leaves only this listing; the check at the top of the outer loop then ends the walk. The
      // result holds what was found so far and does not say it is partial, so the caller has to
      // look at `cancel` itself.
      if (cancel.load(std::memory_order_relaxed)) break;
      if (is_system_component(name)) continue;
      Kind kind = entry_kind(dir.get(), entry);
      if (kind == Kind::Other) continue;
      std::string path = join(dir_path, name);
      if (excluded.is_excluded_folder(normalize_catalog_path(path))) continue;
      if (kind == Kind::Directory) {
        subfolders.push_back(std::move(path));
        continue;
      }
      auto extension = raw_extension(name);
      if (!extension || !is_supported_media_extension(*extension)) continue;
      // Tested after the extension, so that unsupported files do not add to the count.
      if (!is_valid_utf8(path)) {
        ++result.invalid_names;
        continue;
      }
      result.found.push_back(std::move(path));
      // With 250 files the calls come at 100 and 200; the final total is in the result only.
      if (result.found.size() % 100 == 0 && on_found) on_found(result.found.size());
    }
    // Reversed so that the stack walks the folders in listing order.
    for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) pending.push_back(std::move(*it));
  }
  return result;
}

std::vector<std::string> register_top_level_folders(db::Connection& db, const std::string& folder,
                                                    const ExcludedFolders& excluded) {
  std::vector<std::string> registered;
  platform::DirHandle dir = platform::open_dir(folder);
  if (!dir) return registered;
  std::vector<std::string> subfolders;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry_kind(dir.get(), entry) != Kind::Directory) continue;
    std::string path = normalize_catalog_path(join(folder, name));
    if (!is_valid_utf8(path) || excluded.contains(path)) continue;
    subfolders.push_back(std::move(path));
  }
  dir.reset();
  std::int64_t now = now_timestamp();
  // A folder that already has a row keeps it and its created_at, yet is still returned, so
  // remove_empty_catalog_folders can delete older rows too.
  db::Statement insert(db, "INSERT OR IGNORE INTO catalog_folders(path, created_at) VALUES(?1, ?2)");
  for (auto& path : subfolders) {
    insert.reset();
    insert.bind_all(path, now);
    insert.run();
    registered.push_back(std::move(path));
  }
  return registered;
}

void remove_empty_catalog_folders(db::Connection& db, const std::vector<std::string>& subfolders,
                                  const std::vector<std::string>& found) {
  if (subfolders.empty()) return;
  // Each file marks every folder above it: a hash lookup per path level instead of a pass over all
  // subfolders per file.
  std::unordered_set<std::string> candidates(subfolders.begin(), subfolders.end()), used;
  for (const auto& file : found) {
    std::string path = normalize_catalog_path(file);
    if (candidates.count(path)) used.insert(path);
    // The search starts at 1 to skip the leading slash. "/p/a/x.jpg" looks up "/p" and then
    // "/p/a".
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      std::string prefix = path.substr(0, slash);
      if (candidates.count(prefix)) used.insert(std::move(prefix));
    }
  }
  for (const auto& subfolder : subfolders) {
    if (!used.count(subfolder)) db::execute(db, "DELETE FROM catalog_folders WHERE path=?1", subfolder);
  }
}

std::vector<std::string> new_import_files(const std::vector<std::string>& found,
                                          const std::unordered_set<std::string>& known) {
  std::vector<std::string> fresh;
  for (const auto& path : found) {
    // Only the lookup uses the normalised form; the path is passed on as the walk spelled it.
    if (!known.count(normalize_catalog_path(path))) fresh.push_back(path);
  }
  return fresh;
}

}  // namespace lumora::import
