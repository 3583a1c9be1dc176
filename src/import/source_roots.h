// Which source root a file or folder belongs to, for work outside a first import.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalog/sqlite.h"
#include "core/result.h"

namespace lumora::import {

// The outermost root that holds the folder (or is it); never creates one. Error: "Ordner liegt nicht in
// einem Source-Root", or the database's text.
Result<std::int64_t> root_id_for_refresh(db::Connection& db, std::string_view folder);

// The innermost root that holds the output file; when none does, the file's folder becomes a root of
// its own (named after its last component, scanned now), marked as an output folder: the page may
// load what is written into it, not what lies below it. Error: "Ausgabeordner konnte nicht bestimmt
// werden" for a path without a folder, or the database's text.
Result<std::int64_t> root_id_for_output(db::Connection& db, std::string_view output_path);

// The innermost root that is the folder or file path or holds it; never creates one. The path must be
// in its lexical normal form (no "." or ".." components), and where it exists on disk (else its
// folder) it must lie in the root also with every link resolved: a link inside a root that points
// out of it leads out of every root. Error: "Ziel liegt nicht in einem Source-Root", or the
// database's text.
Result<std::int64_t> root_for_target_path(db::Connection& db, std::string_view path);

// The roots read once, for a series of lookups that must all see the same roots.
class SourceRoots {
 public:
  // Throws the database's error.
  explicit SourceRoots(db::Connection& db);
  // As root_for_target_path, against the roots read at construction.
  Result<std::int64_t> root_for_target_path(std::string_view path) const;

 private:
  // The folder with every link resolved, remembered: a batch asks for the same few folders.
  const std::optional<std::string>& resolved(const std::string& folder) const;

  std::vector<std::pair<std::int64_t, std::string>> longest_first_;
  mutable std::unordered_map<std::string, std::optional<std::string>> resolved_;
};

// Inserts or updates the root row of `folder` (normalised) and returns its id. A folder the user
// chooses is a full source root, also when it was an output folder before.
std::int64_t upsert_root(db::Connection& db, const std::string& folder, const std::string& display_name);

}  // namespace lumora::import
