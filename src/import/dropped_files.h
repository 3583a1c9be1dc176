// Media files dropped onto a folder of the source tree from outside: moved into the folder and
// recorded under its root, all of them or none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_text.h"
#include "core/result.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::import {

// A moved file as the front-end reports and undoes it.
struct AssetFileMove {
  std::int64_t asset_id = 0;
  std::string old_path;
  std::string new_path;
};
void to_json(Json& out, const AssetFileMove& move);
// The same members as to_json, written as text: a list of thousands of moves is answered without
// an object per move.
void write_json(JsonText& out, const AssetFileMove& move);
// An object with the three keys (others ignored) or an array of the three values in that order.
void from_json(const Json& in, AssetFileMove& move);

// The refusal of a move whose file name cannot be told (none, or not UTF-8), in the same words wherever
// files are moved.
std::string missing_file_name_error();

// Every source is checked before the first one moves; nothing is ever overwritten. A file on another
// file system is copied, checked and only then removed at its source. A failure while moving or
// recording puts every file back where it was and leaves no row of them.
Result<std::vector<AssetFileMove>> move_external_files_to_folder(const CatalogState& state,
                                                                 const std::vector<std::string>& source_paths,
                                                                 const std::string& target_folder);

}  // namespace lumora::import
