// The folder tree of the source pane as one flat list: the source folders, every folder between a
// source folder and a catalogued file, the recorded catalogue folders, and the trash entry last. Built
// from the catalogue alone; no folder on disk is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/folder_entry.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::browse {

inline constexpr const char* kTrashFolderName = "Papierkorb";

using lumora::FolderEntry;

// Every folder entry in byte order of its path, then the trash entry. Reads in one read transaction,
// so the counts and the folders come from the same state of the catalogue (the caller's, when one is
// open on the connection already). The error is SQLite's text.
Result<std::vector<FolderEntry>> list_folders_from_connection(db::Connection& db);

// The command: the same on a read connection to the active catalogue.
Result<std::vector<FolderEntry>> list_folders(const CatalogState& state);

}  // namespace lumora::browse
