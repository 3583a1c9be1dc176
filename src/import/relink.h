// Finding moved files again: the missing assets below a catalogue folder are paired with files of the
// same name and size found in a search folder, and only pairs without doubt are proposed. The plan
// travels to the front-end and back; applying it re-does the search and changes only rows that the
// new search confirms, all in one transaction. No file is touched.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"
#include "platform/volumes.h"

namespace lumora {
struct CatalogState;
}

namespace lumora::import::relink {

struct Match {
  std::int64_t asset_id = 0;
  std::string old_path;  // as stored
  std::string new_path;  // normalised
  std::int64_t file_size = 0;
  bool operator==(const Match&) const = default;
};

struct Plan {
  std::string database;
  std::string catalog_id;
  std::string folder;
  std::string search_folder;
  std::uint64_t missing = 0;
  std::uint64_t ambiguous = 0;
  std::uint64_t not_found = 0;
  std::uint64_t unavailable = 0;
  std::uint64_t unreadable_entries = 0;
  std::vector<Match> matches;
  bool operator==(const Plan&) const = default;
};

void to_json(Json& out, const Match& match);
void to_json(Json& out, const Plan& plan);
// The strict reader: an object with every key (unknown keys ignored) or an array of the values in key
// order; counters non-negative integers, ids and sizes signed 64-bit integers, paths strings. Throws
// the reason.
void from_json(const Json& in, Match& match);
void from_json(const Json& in, Plan& plan);
// A plan from its text, where a key given twice is refused as well.
Result<Plan> parse_plan(std::string_view text);

enum class PathState { Present, Missing, Unavailable };
PathState path_state(const std::string& path, platform::VolumeCheck& volumes);

// The search; the plan's `database` is left empty.
Result<Plan> scan(db::Connection& db, const std::string& folder, const std::string& search_folder,
                  const std::atomic<bool>& cancel, platform::VolumeCheck& volumes);

// Re-checks the plan against a fresh search and the disk, then rewrites the matched rows; the number
// of matches applied.
Result<std::uint64_t> apply(db::Connection& db, const Plan& plan, const std::atomic<bool>& cancel,
                            platform::VolumeCheck& volumes);

}  // namespace lumora::import::relink

namespace lumora::import {

Result<relink::Plan> search_relocated_files(CatalogState& state, const std::string& folder,
                                            const std::string& search_folder);
Result<std::uint64_t> apply_relocated_files(CatalogState& state, const relink::Plan& plan);

}  // namespace lumora::import
