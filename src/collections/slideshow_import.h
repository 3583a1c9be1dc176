// Bringing a show folder back as a new top-level collection with its slideshow project: the members
// from `show.json`, or from `slideorder.txt` and `mp3/` matched through `manifest.json` or by a file
// name that only one catalogued file bears; the settings from the defaults, `slideconfig.txt` and
// `show.json`, each over the one before.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_state.h"
#include "collections/collection_manifest.h"
#include "collections/slideshow_projects.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::collections {

// Asks for the folder ("Import abgebrochen" when cancelled), then imports it.
Result<CollectionTransferResult> import_slideshow(runtime::Runtime& app, const CatalogState& state);

// Reads the folder completely, then writes the collection, its members and its project in one
// transaction: on any failure nothing of it remains.
Result<CollectionTransferResult> import_slideshow_folder(const CatalogState& state,
                                                         const std::string& folder);

// One entry to look up: by its catalogue path, or else by its file name.
struct ShowImportEntry {
  std::optional<std::string> source_path;
  std::optional<std::string> file_name;
  bool operator==(const ShowImportEntry&) const = default;
};

// What the folder says, read without the catalogue.
struct ShowFolderReading {
  std::vector<ShowImportEntry> entries;
  SlideshowSettings settings;  // `export_2400` stays on
  std::string name;
};
ShowFolderReading read_show_folder(const std::string& folder);

// The names of the regular files of `mp3/` (links not followed, UTF-8 names only), ordered by their
// bytes with ASCII letters lowered, equal keys in listing order.
std::vector<std::string> show_audio_names(const std::string& mp3_folder);

}  // namespace lumora::collections
