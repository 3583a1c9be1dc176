/*
 * Creates, counts and thins out the copies of the active catalogue. Which files belong to a
 * catalogue follows from the path of the active file, which gives the prefix, and from
 * is_backup_file_name, which tests the rest of the name. Counting and pruning both go through
 * list_backups, so they judge files alike, and the folder is read afresh on each call. Writing a
 * copy is left to copy_catalog_into, which refuses a name already taken.
 */
#include "catalog/catalog_backups.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "catalog/catalog_files.h"
#include "catalog/catalog_meta.h"
#include "catalog/catalog_save.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/time.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora {
namespace {

constexpr std::string_view kBackupMarker = "-Sicherheitskopie-";
constexpr std::string_view kExtension = ".sqlite3";

// Empty text does not count as digits, which is what rejects a name with a bare "-" before the
// extension. The lambda takes unsigned char because isdigit is undefined for negative char values.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

struct Entry {
  std::string name;
  std::string path;
};

// The entries of the folder that belong to the prefix; nothing when the folder does not exist.
Result<std::vector<Entry>> list_backups(const std::string& folder, std::string_view prefix) {
  platform::DirHandle dir = platform::open_dir(folder);
  if (!dir) {
    if (errno == ENOENT) return std::vector<Entry>{};
    return Error(platform::system_error_text(errno));
  }
  std::vector<Entry> out;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (!is_backup_file_name(name, prefix)) continue;
    // A folder or link named like a backup is not one, and is never deleted.
    auto st = platform::file_status_at(::dirfd(dir.get()), entry->d_name, platform::Links::NoFollow);
    if (!st || !st->is_regular_file()) {
      continue;
    }
    out.push_back({name, folder + "/" + name});
  }
  return out;
}

std::string local_stamp() { return local_time_text("%Y%m%d-%H%M%S"); }

}  // namespace

LUMORA_JSON_FIELDS(CatalogBackupStatus, count, catalog_name, saved_path, backup_prefix)

bool is_backup_file_name(std::string_view name, std::string_view prefix) {
  if (!is_valid_utf8(name) || !name.starts_with(prefix) || !name.ends_with(kExtension)) return false;
  std::string_view stamp = name.substr(prefix.size());
  // A prefix that itself ends in ".sqlite3" lets a name equal to it pass the tests above with an
  // empty stamp, and remove_suffix must not cut more than is there.
  if (stamp.size() < kExtension.size()) return false;
  stamp.remove_suffix(kExtension.size());
  // For "20240131-101500-2" the first 8 characters and the 6 after the dash are digits, which
  // leaves "-2" as the counter. Only the shape is tested, so "99999999-999999" passes too.
  if (stamp.size() < 15 || !all_digits(stamp.substr(0, 8)) || stamp[8] != '-' ||
      !all_digits(stamp.substr(9, 6))) {
    return false;
  }
  std::string_view counter = stamp.substr(15);
  return counter.empty() || (counter[0] == '-' && all_digits(counter.substr(1)));
}

Result<std::uint64_t> count_catalog_backups(const std::string& folder, std::string_view prefix) {
  auto entries = list_backups(folder, prefix);
  if (!entries) return entries.error();
  return static_cast<std::uint64_t>(entries->size());
}

Result<std::string> create_catalog_backup(CatalogState& state) {
  std::error_code ec;
  std::filesystem::create_directories(state.backups_dir, ec);
  if (ec) return Error(ec.message());
  // The time is taken once, so the attempts below share one stamp and differ only in the counter:
  // none, then "-1" up to "-999".
  std::string stem = state.backups_dir + "/" + catalog_backup_prefix(state.db_path) + local_stamp();
  CatalogCopyOptions options;
  options.replace = platform::Replace::Refused;
  // A second backup within the same second takes the next counter instead of replacing the first.
  for (int n = 0; n < 1000; ++n) {
    std::string target = stem + (n ? "-" + std::to_string(n) : std::string()) + std::string(kExtension);
    auto copied = copy_catalog_into(state.db_path, target, options);
    if (copied) return to_utf8_lossy(target);
    // A taken name shows when the finished copy is renamed into place, so no gap lies between
    // testing a name and using it. Other errors end the attempts at once.
    if (!platform::is_exists_error(copied.error_message())) return copied.error();
  }
  return Error(platform::system_error_text(EEXIST));
}

Result<CatalogBackupStatus> catalog_backup_status(CatalogState& state) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  CatalogBackupStatus status;
  status.backup_prefix = catalog_backup_prefix(state.db_path);
  auto count = count_catalog_backups(state.backups_dir, status.backup_prefix);
  if (!count) return count.error();
  status.count = *count;
  auto meta = catch_result([&] {
    status.catalog_name = catalog_display_name(*db);
    status.saved_path = catalog_meta_value(*db, "saved_path");
    return success();
  });
  if (!meta) return meta.error();
  return status;
}

Result<std::uint64_t> prune_catalog_backups_to_three(std::string prefix, CatalogState& state) {
  // The prefix decides what is deleted, so it must end in the marker, with something before it,
  // and hold no path separator. An empty prefix would match files of a bare time stamp.
  if (prefix.size() <= kBackupMarker.size() || !prefix.ends_with(kBackupMarker) ||
      prefix.find('/') != std::string::npos || prefix.find('\\') != std::string::npos) {
    return Error("Ungültige Zuordnung der Sicherheitskopien");
  }
  auto entries = list_backups(state.backups_dir, prefix);
  if (!entries) return entries.error();
  struct Candidate {
    std::string path;
    timespec modified;
  };
  std::vector<Candidate> candidates;
  for (const auto& entry : *entries) {
    auto st = platform::file_status(entry.path, platform::Links::NoFollow);
    if (!st) continue;
    candidates.push_back({entry.path, st->modified});
  }
  // Newest first by modification time, not by the stamp in the name; equal times keep the order of
  // the listing.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec > b.modified.tv_sec;
    return a.modified.tv_nsec > b.modified.tv_nsec;
  });
  // Indexes 0 to 2 are the three newest. Of five backups, those at 3 and 4 go. A failed unlink
  // stops here, and files deleted before it stay deleted.
  for (std::size_t i = 3; i < candidates.size(); ++i) {
    if (::unlink(candidates[i].path.c_str()) != 0) return Error(platform::system_error_text(errno));
  }
  return count_catalog_backups(state.backups_dir, prefix);
}

}  // namespace lumora
