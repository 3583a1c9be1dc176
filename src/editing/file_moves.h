// Moving media files within the source folders: catalogued files by their asset id, keeping their
// rows in step, and single files (catalogued or dropped from outside) into a folder with a choice for a
// name that is already taken. Nothing is overwritten in place: a file that is replaced is set aside
// first and deleted only once the move and the catalogue change have both succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"
#include "import/dropped_files.h"
#include "platform/files.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::editing {

using import::AssetFileMove;

// Every move is checked before the first file moves (source a regular file, target free and in a
// source root, no two moves to one target, the stored path unchanged); a failure later puts every
// moved file back and leaves the rows as they were. A move onto its own path is dropped.
Result<std::vector<AssetFileMove>> move_catalogued_files(db::Connection& db,
                                                         const std::vector<AssetFileMove>& moves);

using platform::file_modified_timestamp;

// The commands, each on a connection of its own. A rename takes the complete new name (trimmed; no
// leading ".", no "/" or ":"); moving into a folder keeps each file's name.
Result<AssetFileMove> rename_asset_file(const CatalogState& state, std::int64_t id, const std::string& name);
Result<std::vector<AssetFileMove>> move_asset_files(const CatalogState& state,
                                                    const std::vector<AssetFileMove>& moves);
Result<std::vector<AssetFileMove>> move_assets_to_folder(const CatalogState& state,
                                                         const std::vector<std::int64_t>& asset_ids,
                                                         const std::string& target_folder);

struct FolderMoveResult {
  bool conflict = false;
  std::string source;
  std::string destination;
  std::optional<AssetFileMove> moved;
  bool replaced = false;
};
void to_json(Json& out, const FolderMoveResult& result);

// `action`: "ask" reports a taken name as a conflict and moves nothing, "skip" moves nothing,
// "replace" replaces a regular file of that name, "keep_both" moves under the first free "name (n).ext".
// An outside file (no asset id) must be an importable medium not yet in the catalogue; it is recorded
// at its new place.
Result<FolderMoveResult> move_file_with_conflict(db::Connection& db, const CatalogState& state,
                                                 std::optional<std::int64_t> asset_id,
                                                 const std::optional<std::string>& source_path,
                                                 const std::string& target_folder, const std::string& action);

// The command: its own connection on the blocking pool.
Result<FolderMoveResult> move_file_to_folder_resolved(const CatalogState& state,
                                                      std::optional<std::int64_t> asset_id,
                                                      std::optional<std::string> source_path,
                                                      std::string target_folder, std::string action);

}  // namespace lumora::editing
