// Comparing the active catalogue with another catalogue file, as a rule a backup: which items only one
// of them has, and which differ in what the user edits by hand (keywords, place, rating, date). The
// chosen file is attached read-only, so nothing of it is ever written, not even a journal rolled back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora {

struct BackupDifference {
  std::string path;
  std::string current_keywords;
  std::string backup_keywords;
  std::string current_location;
  std::string backup_location;
  std::int64_t current_rating = 0;
  std::int64_t backup_rating = 0;
  std::string current_date;
  std::string backup_date;
};

void to_json(Json& out, const BackupDifference& difference);

struct BackupComparison {
  std::string backup_name;
  std::vector<BackupDifference> current_only;
  std::vector<BackupDifference> backup_only;
  std::vector<BackupDifference> changed;
  std::int64_t current_only_count = 0;
  std::int64_t backup_only_count = 0;
  std::int64_t changed_count = 0;
};

void to_json(Json& out, const BackupComparison& comparison);

// At most this many entries per list; the counts are the full totals.
inline constexpr int kBackupDifferenceLimit = 1000;

// The comparison of the active catalogue at `active` with the file at `other`.
Result<BackupComparison> compare_catalog_files(std::string_view active, std::string_view other);

// The command: asks for the file ("Vergleich abgebrochen" when cancelled) and compares.
Result<BackupComparison> compare_catalog_backup(runtime::Runtime& app, CatalogState& state);

}  // namespace lumora
