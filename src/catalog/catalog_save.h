// New, save, save as, reveal and information of the active catalogue, and the result record the
// catalogue-file commands share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora {

struct CatalogState;

struct ThumbnailCacheStats {
  std::uint64_t available = 0;
  std::uint64_t reused = 0;
  std::uint64_t missing = 0;
  std::uint64_t invalid = 0;
};

void to_json(Json& out, const ThumbnailCacheStats& stats);

struct CatalogReplaceResult {
  std::string path;
  std::optional<std::string> backup_path;
  std::uint64_t assets = 0;
  std::uint64_t collections = 0;
  std::optional<ThumbnailCacheStats> thumbnail_cache;
  // Source folders of a foreign file that were not taken, in words; nothing when all were.
  std::optional<std::string> refused_roots_notice;
};

void to_json(Json& out, const CatalogReplaceResult& result);

struct CatalogInfo {
  std::string name;
  std::string path;
  std::optional<std::string> saved_path;
};

void to_json(Json& out, const CatalogInfo& info);

// Rows of assets (trashed included) and of nodes. Throws SQLite's text.
std::pair<std::uint64_t, std::uint64_t> catalog_counts(db::Connection& db);

// Writes a compacted copy of the active catalogue to `target` and remembers it as saved_path, in the
// copy and then in the active catalogue, once the copy is in place. The active file itself, one of its
// sidecars, or a link to it is refused.
Result<CatalogReplaceResult> save_catalog_copy(std::string_view active, std::string_view target);

// Asks where to save (the remembered place's folder and name, or the display name as file name).
// Nothing when the user cancelled.
Result<std::optional<std::string>> pick_catalog_save_path(runtime::Runtime& app, std::string_view active);

// The prefix of this catalogue's backup files: the file-name-safe stem of saved_path, or of the display
// name, followed by "-Sicherheitskopie-"; "Katalog-Sicherheitskopie-" when the file cannot be read.
std::string catalog_backup_prefix(std::string_view catalog_path);

Result<CatalogReplaceResult> new_catalog(runtime::Runtime& app, CatalogState& state, std::string name);
Result<CatalogReplaceResult> save_catalog(runtime::Runtime& app, CatalogState& state);
Result<CatalogReplaceResult> save_catalog_as(runtime::Runtime& app, CatalogState& state);
Status reveal_saved_catalog_in_finder(runtime::Runtime& app, CatalogState& state);
Result<CatalogInfo> catalog_info(CatalogState& state);

// Stops every use of the active catalogue before its file is replaced: the background jobs (their
// progress events included) and any pooled connections.
Status stop_catalog_users(runtime::Runtime& app, CatalogState& state);

}  // namespace lumora
