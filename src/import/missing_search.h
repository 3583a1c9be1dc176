// Which catalogue assets have no file any more. A folder is listed once for all its assets instead of
// asking for each file; assets on a volume that is not mounted, or in a folder that cannot be read,
// are not missing but counted as unavailable.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "platform/volumes.h"

namespace lumora {
struct CatalogState;
}
namespace lumora::runtime {
class Runtime;
}

namespace lumora::import {

struct MissingSearchProgress {
  std::uint64_t processed = 0;
  std::uint64_t total = 0;
  std::uint64_t missing = 0;
  std::uint64_t unavailable = 0;
  bool operator==(const MissingSearchProgress&) const = default;
};
void to_json(Json& out, const MissingSearchProgress& progress);

struct MissingSearchEntry {
  std::int64_t asset_id = 0;
  std::string path;
};

// The missing asset ids in entry order, or "Suche abgebrochen". `report`, when set, gets the first
// state, then at most one state per 200 ms, and the final one.
Result<std::vector<std::int64_t>> search_missing_files(
    const std::vector<MissingSearchEntry>& entries, const std::atomic<bool>& cancel,
    const std::function<void(const MissingSearchProgress&)>& report, platform::VolumeCheck& volumes);

// The command: the ids (in request order, each once) whose file is gone. With `report_progress` it
// emits "missing-search-progress" and can be cancelled; a single asset without progress is checked
// directly.
Result<std::vector<std::int64_t>> find_missing_assets(runtime::Runtime& app, CatalogState& state,
                                                      const std::vector<std::int64_t>& asset_ids,
                                                      bool report_progress);

}  // namespace lumora::import
