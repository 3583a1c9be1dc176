/*
 * Decides whether a path may be shown by resolving it and comparing the result with lists of
 * already resolved folders and files. One mutex guards the lists, the source and the time of its
 * last read. What the add_ methods store stays, while the source's folders are rebuilt as a whole
 * by refresh_locked, which check calls when they are old or a path is refused.
 */
#include "platform/media_scope.h"

#include <climits>
#include <cstdlib>
#include <memory>

#include "runtime/runtime.h"

namespace lumora::platform {

namespace {

// Answers older than this are read again, so that a folder taken out of the catalogue leaves the
// scope soon; refusals read again at most this often, so that a page asking for many refused files
// does not read the catalogue for each.
constexpr auto kRefreshAge = std::chrono::seconds(2);
constexpr auto kMissRefreshGap = std::chrono::milliseconds(100);

// Stores the path as it resolves now; one that does not exist is dropped silently, so a folder
// must exist before it is added.
void add_resolved(std::vector<std::string>& list, const std::string& path) {
  if (auto resolved = resolved_path(path)) list.push_back(std::move(*resolved));
}

}  // namespace

std::optional<std::string> resolved_path(std::string_view path) {
  // c_str() would end at a NUL byte, and a different path would be resolved than the one asked
  // for.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string text(path);
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(text.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool path_is_at_or_below(std::string_view path, std::string_view folder) {
  // The root already ends in a slash, so the separator test below would hit the first letter of a
  // name instead.
  if (folder == "/") return path.starts_with('/');
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || path[folder.size()] == '/';
}

void MediaScope::set_folder_source(FolderSource source) {
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
  refresh_locked(std::chrono::steady_clock::now());
}

void MediaScope::add_folder(const std::string& folder) {
  std::lock_guard lock(mutex_);
  add_resolved(lists_.folders, folder);
}

void MediaScope::add_file(const std::string& file) {
  std::lock_guard lock(mutex_);
  add_resolved(lists_.files, file);
}

void MediaScope::add_folder_files(const std::string& folder) {
  std::lock_guard lock(mutex_);
  add_resolved(lists_.flat_folders, folder);
}

// The caller holds mutex_, and the source runs under it: a source that calls back into this scope
// would deadlock.
void MediaScope::refresh_locked(std::chrono::steady_clock::time_point now) {
  refreshed_ = now;
  lists_.source_folders.clear();
  lists_.source_flat_folders.clear();
  if (!source_) return;
  Folders folders = source_();
  for (const auto& folder : folders.trees) add_resolved(lists_.source_folders, folder);
  for (const auto& folder : folders.own_files) add_resolved(lists_.source_flat_folders, folder);
}

bool MediaScope::allowed_in(const Lists& lists, const std::string& resolved) const {
  for (const auto& file : lists.files) {
    if (file == resolved) return true;
  }
  if (auto slash = resolved.rfind('/'); slash != std::string::npos) {
    // The root keeps its slash: "/a.jpg" has the parent "/", "/photos/a.jpg" has "/photos".
    std::string_view parent = std::string_view(resolved).substr(0, slash == 0 ? 1 : slash);
    std::string_view name = std::string_view(resolved).substr(slash + 1);
    for (const auto* flat : {&lists.flat_folders, &lists.source_flat_folders}) {
      for (const auto& folder : *flat) {
        if (parent == folder && !name.empty() && name.front() != '.') return true;
      }
    }
  }
  for (const auto* folders : {&lists.source_folders, &lists.folders}) {
    for (const auto& folder : *folders) {
      if (!path_is_at_or_below(resolved, folder)) continue;
      // Every component below the folder must be visible.
      std::string_view rest = std::string_view(resolved).substr(folder == "/" ? 0 : folder.size());
      // Below "/photos", the path "/photos/.thumbs/a.jpg" leaves "/.thumbs/a.jpg" and fails here,
      // though another listed folder may still admit it. Hidden components of the folder itself do
      // not count.
      if (rest.find("/.") == std::string_view::npos) return true;
    }
  }
  return false;
}

std::optional<std::string> MediaScope::check(std::string_view path) {
  auto resolved = resolved_path(path);
  if (!resolved) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto now = std::chrono::steady_clock::now();
  if (now - refreshed_ > kRefreshAge) refresh_locked(now);
  if (allowed_in(lists_, *resolved)) return resolved;
  // A refresh made just above set refreshed_ to `now`, so the gap is 0 and the source is not read
  // twice. A refusal 40 ms after the last read stands; one after 150 ms reads again.
  if (source_ && now - refreshed_ > kMissRefreshGap) {
    refresh_locked(now);
    if (allowed_in(lists_, *resolved)) return resolved;
  }
  return std::nullopt;
}

std::shared_ptr<MediaScope> app_media_scope(runtime::Runtime& runtime) {
  if (auto scope = runtime.try_state<MediaScope>()) return scope;
  runtime.manage(std::make_shared<MediaScope>());
  return runtime.try_state<MediaScope>();
}

}  // namespace lumora::platform
