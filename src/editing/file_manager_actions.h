// Showing catalogue files and folders in the user's file manager, and renaming a folder without ever
// replacing what is at the new name.
#pragma once

#include <cstdint>
#include <string>

#include "catalog/catalog_state.h"
#include "core/result.h"
#include "runtime/runtime.h"

namespace lumora::editing {

// The asset's file selected in a file manager window. Failures: the lookup's message, or the file
// manager's.
Status reveal_asset_in_finder(runtime::Runtime& app, CatalogState& state, std::int64_t id);

// The folder opened in the file manager; the path is not checked first.
Status reveal_folder_in_finder(runtime::Runtime& app, const std::string& path);

// Renames the folder to `new_path` (same parent, new last component), refusing when anything is at
// the new path, an empty folder included. Failures: "Zielordnername konnte nicht bestimmt werden",
// "Ordner konnte nicht umbenannt werden: {the system's text}".
Status rename_folder_in_finder(const std::string& current_path, const std::string& new_path);

}  // namespace lumora::editing
