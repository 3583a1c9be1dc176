// The walk of an import folder: which entries are media files, which are hidden or excluded, the
// catalogue folders for the folder's top-level subfolders, and the files a refresh still has to record.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalog/sqlite.h"

namespace lumora::import {

// Hidden or system entries: the entry's own name begins with "."; or, below the import folder, one of
// the components is "__MACOSX" or begins with "." (which covers "._*", ".DS_Store", ".Trashes" and the
// other system folders). A path outside the import folder is judged by its own name only.
bool is_hidden_or_system_entry(std::string_view path, std::string_view import_folder);

// The excluded folders of a catalogue, normalised, for the containment test.
class ExcludedFolders {
 public:
  ExcludedFolders() = default;
  explicit ExcludedFolders(std::vector<std::string> folders);
  static ExcludedFolders read(db::Connection& db);  // "SELECT path FROM excluded_folders"

  // The path lies within, or is, one of the folders (byte-exact, no case folding).
  bool contains(std::string_view path) const;
  // The path is one of the folders itself: enough for an entry whose parent already passed.
  bool is_excluded_folder(const std::string& normalized_path) const {
    return set_.count(normalized_path) > 0;
  }

 private:
  std::vector<std::string> folders_;
  std::unordered_set<std::string> set_;
};

// Normalised paths of every asset row, trashed ones included.
std::unordered_set<std::string> catalogued_paths(db::Connection& db);

struct WalkResult {
  std::vector<std::string> found;  // supported media files, in walk order
  std::uint64_t unreadable_folders = 0;
  std::uint64_t invalid_names = 0;  // supported files whose path is not valid UTF-8; never recorded
};

// Walks `folder` without following symbolic links below it (the folder itself may be one), dropping
// hidden and excluded entries with everything below them. Stops early when `cancel` is set. `on_found`
// is called whenever the number found reaches a multiple of 100.
WalkResult walk_media_files(const std::string& folder, const ExcludedFolders& excluded,
                            const std::atomic<bool>& cancel,
                            const std::function<void(std::uint64_t)>& on_found);

// Registers every direct subfolder of `folder` that is a real folder, not excluded and named in valid
// UTF-8 as a catalogue folder; returns them (normalised) in listing order. A folder that cannot be listed
// registers nothing. Throws the database error.
std::vector<std::string> register_top_level_folders(db::Connection& db, const std::string& folder,
                                                    const ExcludedFolders& excluded);

// Deletes the registered subfolders that received none of the found files. Throws the database error.
void remove_empty_catalog_folders(db::Connection& db, const std::vector<std::string>& subfolders,
                                  const std::vector<std::string>& found);

// The found files whose normalised path is not in `known`, in order.
std::vector<std::string> new_import_files(const std::vector<std::string>& found,
                                          const std::unordered_set<std::string>& known);

}  // namespace lumora::import
