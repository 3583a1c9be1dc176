// Editor packages that follow a moved source folder. A package is tied to its source's path, so when
// the user tells the catalogue that a folder now lives elsewhere, every package below it would be
// orphaned. The move is carried out in two steps:
//
// 1. write_pending_relocations, right after the catalogue paths were rewritten, copies the data files
//    of each package whose file is now at the new place (same size and modification second) into the
//    package of the new path and records the move in "pending-relocations.json" in the root;
// 2. apply_pending_relocations, from the file-server job listing, later removes the old packages
//    through the analysis clean-up once it lists them as replaced by exactly those new paths, and
//    drops the entries whose old package is gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lumora::editor {

inline constexpr std::string_view kPendingRelocationsName = "pending-relocations.json";

// Whether a package file of this name moves with its source: the waveforms, the cut points, the video
// information and the filmstrip frames ("frame-" digits ".jpg"). "source.json" stays behind.
bool is_carried_over_file(std::string_view name);

// Relocates the packages of the files below `old_folder` that are now below `new_folder`; the number
// of packages relocated. Stops at the first hard fault with its text, keeping what was done.
Result<std::uint64_t> write_pending_relocations(const std::filesystem::path& root,
                                                std::string_view old_folder, std::string_view new_folder);

// Deletes the old packages of the pending relocations that the clean-up lists as replaced, and drops
// the entries whose old package is gone. Does nothing while a preparation runs, and at most once a
// minute; a clean-up fault is returned and leaves the file as it was.
Status apply_pending_relocations(const std::filesystem::path& settings_path,
                                 const std::filesystem::path& root);

// Lets the next apply_pending_relocations try at once, whenever the last one was.
void forget_relocation_attempt();

// ---- the pending file ------------------------------------------------------------------------------

// The elements of the file when its bytes are a JSON array; nothing otherwise.
std::optional<Json> read_pending_list(std::string_view bytes);

// {"replacement": …, "source": …}, in that key order.
Json pending_entry(const std::string& source, const std::string& replacement);

// Whether the list holds an element equal to `entry` (the same members with the same values).
bool holds_entry(const Json& list, const Json& entry);

// (source, replacement) of every element that is an object with both as strings, in order.
std::vector<std::pair<std::string, std::string>> pending_pairs(const Json& list);

// The elements whose "source" is a string naming one of `sources`, in order.
Json entries_still_pending(const Json& list, const std::unordered_set<std::string>& sources);

}  // namespace lumora::editor
