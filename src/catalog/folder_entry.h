// One entry of a folder tree of the source pane, as both the catalogue statistics and the browsing
// trees hand it to the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"

namespace lumora {

struct FolderEntry {
  std::string path;
  std::optional<std::string> parent_path;
  std::string name;
  std::int64_t depth = 0;
  std::int64_t asset_count = 0;
  bool is_missing = false;
  bool is_trash = false;

  bool operator==(const FolderEntry&) const = default;
};

// Paths are bytes on Linux; a name that is not UTF-8 reaches the page in its lossy form rather than
// failing the whole answer.
void to_json(Json& out, const FolderEntry& entry);

}  // namespace lumora
