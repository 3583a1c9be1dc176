// A catalogue state in a temporary app-data folder with its active catalogue created, and small
// readers for what the catalogue-file tests check.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "browse/catalog_rows.h"
#include "catalog/catalog_meta.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "testing/temp_dir.h"

namespace lumora::testing {

// Both the folder and the catalogue belong to one fixture object. The members are in dependency
// order: `dir` must exist before `state` takes its paths from it, and it is destroyed after
// `state`.
struct CatalogFixture {
  TempDir dir;
  std::shared_ptr<CatalogState> state;

  CatalogFixture() : state(CatalogState::for_app_data_dir(dir.path().string())) {
    std::filesystem::create_directories(state->catalog_caches_dir);
    new_catalog(state->db_path);
  }

  // Each call opens a further connection, so a test can hold a writer and a reader on the active
  // file at once.
  db::Connection open() const { return open_database(state->db_path).value(); }
};

// A query without a value gives -1, which no COUNT can return, so it cannot pass for an empty
// table.
inline std::int64_t count_rows(const std::string& path, const std::string& sql) {
  auto db = open_database(path).value();
  return db::query_int(db, sql).value_or(-1);
}

inline std::optional<std::string> meta_of(const std::string& path, const std::string& key) {
  auto db = open_database(path).value();
  return catalog_meta_value(db, key);
}

inline std::string integrity(const std::string& path) {
  auto db = open_database(path).value();
  return db::query_text(db, "PRAGMA integrity_check").value_or("");
}

// A file that cannot be opened reads as an empty string.
inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void touch(const std::string& path, const std::string& content = "x") {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Looks at the entry itself and not at a link's target, so a dangling symlink counts as existing.
inline bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// Sorted, because directory iteration has no fixed order. A folder that cannot be opened gives an
// empty list.
inline std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace lumora::testing
