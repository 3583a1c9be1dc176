/*
 * Finds the assets whose files are gone by listing each folder once and comparing names.
 * find_missing_assets loads the paths, closes the database and passes them to
 * search_missing_files, or checks the file directly for a single asset without progress. The
 * search groups entries by folder, and each group ends as unavailable, as missing altogether, or
 * compared name by name with the listing. Missing ids gather in a set and are put back into entry
 * order at the end. Cancelling returns an error instead of a partial list.
 */
#include "import/missing_search.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "catalog/asset_removal.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime/runtime.h"

namespace lumora::import {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kReportInterval = std::chrono::milliseconds(200);

// Entries are kept as indexes, so the vector given to the search must stay unchanged while it
// runs.
struct FolderGroup {
  std::string folder;
  std::vector<std::size_t> entries;  // indexes into the search entries
};

// ENOTDIR counts as gone because a parent of the path is now something other than a folder. Other
// errors, such as a denied access, prove nothing about the file.
bool does_not_exist(int error) { return error == ENOENT || error == ENOTDIR; }

// The view points into path and must not outlive it. Without a slash, npos + 1 wraps to 0 and the
// whole text is the name.
std::string_view file_name_of(const std::string& path) {
  return std::string_view(path).substr(path.rfind('/') + 1);
}

// A regular file, or a link that leads to one.
enum class EntryKind { Present, Other, Unknown };
// Some file systems report DT_UNKNOWN, which costs an extra status call. That call does not follow
// links, so a link is recognised as one and then judged by its target below.
EntryKind kind_of(int dir_fd, const dirent& entry) {
  unsigned char type = entry.d_type;
  if (type == DT_REG) return EntryKind::Present;
  if (type == DT_UNKNOWN) {
    auto st = platform::file_status_at(dir_fd, entry.d_name, platform::Links::NoFollow);
    if (!st) return EntryKind::Unknown;
    if (st->is_regular_file()) return EntryKind::Present;
    if (!st->is_symlink()) return EntryKind::Other;
    type = DT_LNK;
  }
  if (type == DT_LNK) {
    auto target = platform::file_status_at(dir_fd, entry.d_name, platform::Links::Follow);
    // A link whose target is gone or is a folder counts as Other, so its asset ends up missing.
    return target && target->is_regular_file() ? EntryKind::Present : EntryKind::Other;
  }
  return EntryKind::Other;
}

}  // namespace

LUMORA_JSON_FIELDS(MissingSearchProgress, processed, total, missing, unavailable)

Result<std::vector<std::int64_t>> search_missing_files(
    const std::vector<MissingSearchEntry>& entries, const std::atomic<bool>& cancel,
    const std::function<void(const MissingSearchProgress&)>& report, platform::VolumeCheck& volumes) {
  // Groups in the order their folders first appear, so the steps of the progress are repeatable.
  std::vector<FolderGroup> groups;
  {
    std::unordered_map<std::string_view, std::size_t> index;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::string_view path = entries[i].path;
      std::size_t slash = path.rfind('/');
      if (slash == std::string_view::npos || slash + 1 == path.size()) continue;  // no parent folder
      // For "/a.jpg" the slash is at 0 and the folder is "/", not an empty text; "/p/a.jpg" gives
      // "/p".
      std::string_view folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
      // groups.size() is the index a new group would get. If the folder is already known, emplace
      // changes nothing and it points at the earlier group.
      auto [it, added] = index.emplace(folder, groups.size());
      if (added) groups.push_back({std::string(folder), {}});
      groups[it->second].entries.push_back(i);
    }
  }

  MissingSearchProgress progress{0, entries.size(), 0, 0};
  auto emit = [&] {
    if (report) report(progress);
  };
  emit();
  auto last_report = Clock::now();
  std::unordered_set<std::int64_t> missing;
  std::uint64_t finished = 0;
  const Error cancelled("Suche abgebrochen");

  for (const auto& group : groups) {
    if (cancel.load()) return cancelled;
    const std::uint64_t size = group.entries.size();
    // Adds the whole group to the count, whatever its outcome, and reports when the interval has
    // passed or when this group completes the total.
    auto finish_group = [&] {
      finished += size;
      if (Clock::now() - last_report >= kReportInterval || finished == progress.total) {
        progress.processed = finished;
        progress.missing = missing.size();
        emit();
        last_report = Clock::now();
      }
    };
    // This has to come before the folder is opened: the empty mount folder of an unplugged volume
    // would list without error and make all its files look deleted.
    if (!volumes.available(group.folder)) {
      progress.unavailable += size;
      finish_group();
      continue;
    }
    platform::DirHandle dir = platform::open_dir(group.folder);
    if (!dir) {
      // errno still belongs to open_dir here; no other call may come between the two.
      if (does_not_exist(errno)) {
        for (std::size_t i : group.entries) missing.insert(entries[i].asset_id);
      } else {
        progress.unavailable += size;
      }
      finish_group();
      continue;
    }

    // Each wanted name points at its entry; a present file marks it found, without copying names.
    std::unordered_map<std::string_view, std::size_t> wanted;
    wanted.reserve(size);
    for (std::size_t k = 0; k < size; ++k) wanted.emplace(file_name_of(entries[group.entries[k]].path), k);
    std::vector<bool> present(size, false);
    std::uint64_t found = 0;
    bool unreadable = false;
    while (true) {
      if (cancel.load()) return cancelled;
      // readdir returns null both at the end and on an error, and only a changed errno tells them
      // apart, so it is cleared before each call.
      errno = 0;
      dirent* entry = ::readdir(dir.get());
      if (!entry) {
        unreadable = errno != 0;
        break;
      }
      // Only a wanted name needs its type: the other entries cannot change the answer.
      auto it = wanted.find(std::string_view(entry->d_name));
      if (it != wanted.end() && !present[it->second]) {
        EntryKind kind = kind_of(::dirfd(dir.get()), *entry);
        if (kind == EntryKind::Unknown) continue;
        if (kind == EntryKind::Present) {
          present[it->second] = true;
          ++found;
        }
      }
      if (Clock::now() - last_report >= kReportInterval) {
        // Inside a folder the files found so far count as processed. With 300 finished and 40
        // found that is 340; found cannot exceed the group's size, so the number does not fall
        // back when the group ends.
        progress.processed = finished + found;
        progress.missing = missing.size();
        emit();
        last_report = Clock::now();
      }
    }
    // A listing that broke off says nothing about the names not yet seen, so the whole group
    // counts as unavailable.
    if (unreadable) {
      progress.unavailable += size;
    } else {
      // Names compare as bytes: a name that differs only in case is not the file.
      for (std::size_t k = 0; k < size; ++k) {
        if (!present[k]) missing.insert(entries[group.entries[k]].asset_id);
      }
    }
    finish_group();
  }

  // The set has no order, so the result is built by going through the entries again.
  std::vector<std::int64_t> out;
  for (const auto& e : entries) {
    if (missing.count(e.asset_id)) out.push_back(e.asset_id);
  }
  return out;
}

Result<std::vector<std::int64_t>> find_missing_assets(runtime::Runtime& app, CatalogState& state,
                                                      const std::vector<std::int64_t>& asset_ids,
                                                      bool report_progress) {
  // own_cancel stays false, so a call without progress cannot be cancelled and leaves the flag of
  // a search running beside it alone.
  std::atomic<bool> own_cancel{false};
  if (report_progress) state.missing_search_cancel.store(false);
  const std::atomic<bool>& cancel = report_progress ? state.missing_search_cancel : own_cancel;

  std::vector<MissingSearchEntry> entries;
  {
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    auto paths = catch_error([&] { return missing_asset_paths(*db, asset_ids); });
    if (!paths) return paths.error();
    for (auto& [id, path] : *paths) entries.push_back({id, std::move(path)});
  }  // closed before any file is touched

  // With progress even an empty list goes through the search, which then reports its first state
  // of 0 of 0.
  if (report_progress || entries.size() >= 2) {
    std::function<void(const MissingSearchProgress&)> report;
    if (report_progress) {
      report = [&app](const MissingSearchProgress& p) {
        Json payload;
        to_json(payload, p);
        app.emit("missing-search-progress", payload);
      };
    }
    platform::VolumeCheck volumes;
    return search_missing_files(entries, cancel, report, volumes);
  }
  if (entries.empty()) return std::vector<std::int64_t>{};
  auto st = platform::file_status(entries[0].path);
  if (!st) {
    // errno is read right after the failed status call. Errors that do not prove absence are
    // returned as errors here, as this path has no unavailable count.
    if (does_not_exist(errno)) return std::vector<std::int64_t>{entries[0].asset_id};
    return Error(platform::system_error_text(errno));
  }
  // Something other than a file now sits at the path, so the asset's file is gone.
  if (!st->is_regular_file()) return std::vector<std::int64_t>{entries[0].asset_id};
  return std::vector<std::int64_t>{};
}

}  // namespace lumora::import
