// The source pane's commands on one folder: availability, a new subfolder, renaming and moving a
// catalogued folder with its paths, taking over a folder the user moved elsewhere, and the excluded
// folders below a folder. Path prefixes compare byte for byte: letter case counts and "%", "_" and
// "\" are ordinary characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::import {

bool folder_is_available(const std::string& path);

// The name trimmed of Unicode white space, or "Ordnername darf nicht leer sein" / "Ordnername ist nicht
// gültig" (a leading ".", or "/" or ":" anywhere).
Result<std::string> validate_folder_name(std::string_view name);

// An asset lies below the folder, it is a source root, or it or a folder below it is a catalogue folder.
Result<bool> folder_is_catalogued(db::Connection& db, const std::string& folder);

Result<std::string> create_source_subfolder(const CatalogState& state, const std::string& parent_path,
                                            const std::string& name);
Result<std::string> rename_source_folder(const CatalogState& state, const std::string& path,
                                         const std::string& name);
Result<std::string> move_source_folder(const CatalogState& state, const std::string& path,
                                       const std::string& target_parent);

// Another source root is a proper ancestor of the folder. Throws the database error.
bool folder_has_enclosing_root(db::Connection& db, const std::string& folder);

// Takes the folder and everything below it out of the catalogue (files on disk stay): its media with
// their cache files, collections left empty, its root row (exact path only) and catalogue folders.
// A folder inside another root that still exists is remembered as excluded. The number of media
// removed, or "Ordner nicht im Katalog gefunden".
Result<std::int64_t> remove_root_folder(const CatalogState& state, const std::string& path);

// Rewrites every stored path at or below `old_folder` to lie below `new_folder` instead: asset paths,
// trashed files' former places, roots, catalogue folders, excluded folders and manual folder orders.
// Runs inside the caller's transaction; throws the database error.
void rewrite_folder_prefix(db::Connection& db, const std::string& old_folder, const std::string& new_folder);

// Takes over a folder the user moved outside the app: every stored path below `path` moves to
// `destination`, after checking that at least one catalogued file is there under its old relative path.
Result<std::string> reassign_source_folder(const CatalogState& state, const std::string& path,
                                           const std::string& destination);

struct ExcludedFolderEntry {
  std::string path;
  std::string relative_path;
  std::int64_t asset_count = 0;
  bool is_missing = false;
};
void to_json(Json& out, const ExcludedFolderEntry& entry);

Result<std::vector<ExcludedFolderEntry>> list_excluded_folders(const CatalogState& state,
                                                               const std::string& parent_path);
Result<std::int64_t> restore_excluded_folders(const CatalogState& state,
                                              const std::vector<std::string>& paths);

}  // namespace lumora::import
