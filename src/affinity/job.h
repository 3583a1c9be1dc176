// The record of one round trip through the photo editor, its two job files (one in the project
// folder, one central per catalogue-cache folder), the listing of the open catalogue's jobs, the
// content hash the round trip compares, and the editor's document test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::affinity {

struct AffinityJob {
  std::string id;  // hyphenated lower-case UUID; names the central file
  std::string catalog;
  std::int64_t asset_id = 0;
  std::string source;
  std::string directory;
  std::string input;
  std::string work;
  std::optional<std::pair<std::string, std::string>> output;  // [document, JPEG] awaiting registration
  std::optional<std::string> af_destination;
  std::optional<std::string> last_output;
  std::uint32_t next_snapshot = 1;
  std::optional<std::string> saved_work_hash;
  bool retained_closed = false;

  bool operator==(const AffinityJob&) const = default;
};

enum class AffinityQuality { highest, high, medium, low };

// The record as a JSON object, keys in field order. Serialising it (dump) throws the writer's error
// for a path that is not UTF-8.
Json job_json(const AffinityJob& job);
// The text of both job files: two spaces a level, no final line feed. The writer's error on failure.
Result<std::string> job_file_text(const AffinityJob& job);
// Reads a job file strictly: a missing required field or a value of the wrong type makes it
// unreadable (the reader's text); unknown keys are ignored; an `id` that is not a hyphenated
// lower-case UUID is refused, since it names the file that ending the job deletes.
Result<AffinityJob> parse_job(std::string_view text);

// The folder of the central job files.
std::string jobs_folder(const CatalogState& state);

// Writes the folder copy, then the central copy, each replaced atomically. The first failure ends
// the save with its own text; a failed folder copy leaves the central one untouched.
Status save_job(const CatalogState& state, const AffinityJob& job);

// The jobs of the open catalogue, sorted by source path component by component (stable).
Result<std::vector<AffinityJob>> affinity_jobs(const CatalogState& state);
// The command: the same list as compact JSON objects.
Result<Json> affinity_jobs_command(CatalogState& state);

// SHA-256 of the file's bytes, 64 lower-case hex digits, or the system's text.
Result<std::string> file_hash(const std::string& path);

// True when the last extension is exactly two characters, "af" in any ASCII case (the name only).
bool is_affinity_file(std::string_view path);

// The lower-case name of the quality; `parse_quality` is its inverse (none for any other text).
std::string_view quality_name(AffinityQuality quality);
std::optional<AffinityQuality> parse_quality(std::string_view name);

}  // namespace lumora::affinity
