// A generated catalogue for the benchmarks: current layout, every item with its identity, audio items
// with tags and durations, some trashed items and two collections, checkpointed so the file is all
// there is. Deterministic for a given size (except the random identities).
#pragma once

#include <string>

namespace lumora::bench {

// Where the catalogue of `assets` items lives between runs: in the temp folder, named by its size.
std::string generated_catalog_path(int assets);

// Writes a catalogue of `assets` items at `path`, replacing any file there.
void generate_catalog(const std::string& path, int assets);

// Keeps a file at `path` that already holds exactly `assets` generated items (bringing its layout up to
// date, as the app's open does); otherwise generates it.
// Returns true when it generated.
bool ensure_generated_catalog(const std::string& path, int assets);

// Removes the catalogue file and its journal files.
void remove_catalog_files(const std::string& path);

}  // namespace lumora::bench
