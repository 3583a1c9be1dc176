// Backups of the active catalogue in the flat backups folder, told apart by a per-catalogue prefix.
//
// A backup is named "<prefix><YYYYmmdd-HHMMSS>.sqlite3" (local time), with "-<n>" after the time stamp
// when that name is taken. Only regular files named exactly so belong to a prefix: neither "Fotos-…"
// nor "Foto-Sicherheitskopie-Alt-…" are backups of the catalogue named "Foto".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace lumora {

struct CatalogState;

struct CatalogBackupStatus {
  std::uint64_t count = 0;
  std::string catalog_name;
  std::optional<std::string> saved_path;
  std::string backup_prefix;
};

void to_json(Json& out, const CatalogBackupStatus& status);

// True when `file_name` is "<prefix><YYYYmmdd-HHMMSS>[-<n>].sqlite3".
bool is_backup_file_name(std::string_view file_name, std::string_view prefix);

// The number of backups of `prefix` in `folder`; 0 when the folder does not exist.
Result<std::uint64_t> count_catalog_backups(const std::string& folder, std::string_view prefix);

Result<std::string> create_catalog_backup(CatalogState& state);
Result<CatalogBackupStatus> catalog_backup_status(CatalogState& state);
Result<std::uint64_t> prune_catalog_backups_to_three(std::string backup_prefix, CatalogState& state);

}  // namespace lumora
