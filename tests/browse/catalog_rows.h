// A fresh catalogue file with the full schema, and row inserts with sensible defaults, so a test
// states only the columns its case is about.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "catalog/asset_sort_keys.h"
#include "catalog/database.h"
#include "catalog/schema.h"
#include "core/json.h"

namespace lumora::testing {

inline db::Connection new_catalog(const std::string& path) {
  auto db = open_database(path).value();
  ensure_catalog_schema(db);
  return db;
}

// INSERT INTO {table}({keys}) VALUES(...) with the JSON values bound (null, integer, real, text).
inline std::int64_t insert_row(db::Connection& db, const std::string& table, const Json& row) {
  std::string columns;
  std::string marks;
  for (auto it = row.begin(); it != row.end(); ++it) {
    columns += (columns.empty() ? "" : ",") + it.key();
    marks += marks.empty() ? "?" : ",?";
  }
  db::Statement insert(db, "INSERT INTO " + table + "(" + columns + ") VALUES(" + marks + ")");
  int i = 0;
  for (const auto& value : row) {
    ++i;
    if (value.is_null()) {
      insert.bind(i, nullptr);
    } else if (value.is_number_integer()) {
      insert.bind(i, value.get<std::int64_t>());
    } else if (value.is_number()) {
      insert.bind(i, value.get<double>());
    } else if (value.is_boolean()) {
      insert.bind(i, value.get<bool>());
    } else {
      insert.bind(i, value.get<std::string>());
    }
  }
  insert.run();
  return db.last_insert_rowid();
}

// An asset row: file name and extension follow from the path unless given; size 1000, modified and
// imported at 1700000000.
inline std::int64_t insert_asset(db::Connection& db, Json row) {
  std::string path = row.at("path").get<std::string>();
  std::string name = path.substr(path.rfind('/') + 1);
  if (!row.contains("filename")) row["filename"] = name;
  if (!row.contains("extension")) {
    auto dot = name.rfind('.');
    row["extension"] = dot == std::string::npos ? "" : name.substr(dot + 1);
  }
  if (!row.contains("file_size")) row["file_size"] = 1000;
  if (!row.contains("modified_at")) row["modified_at"] = 1700000000;
  if (!row.contains("imported_at")) row["imported_at"] = 1700000000;
  return insert_row(db, "assets", row);
}

// Asset id → position of the rows of an ordered membership table (`table`) whose `key` is `id`: the
// members of one collection or one slideshow, in order.
inline std::map<std::int64_t, std::int64_t> member_positions(db::Connection& db, const std::string& table,
                                                             const std::string& key, std::int64_t id) {
  db::Statement s(db, "SELECT asset_id, position FROM " + table + " WHERE " + key + "=?1");
  s.bind(1, id);
  std::map<std::int64_t, std::int64_t> out;
  while (s.step()) out[s.int64(0)] = s.int64(1);
  return out;
}

// Tag rows as a writer of tags leaves them: with the item's sort keys brought up to date.
inline std::int64_t insert_audio_tags(db::Connection& db, std::int64_t asset_id, Json tags) {
  tags["asset_id"] = asset_id;
  if (!tags.contains("indexed_at")) tags["indexed_at"] = 1700000000;
  auto row = insert_row(db, "audio_metadata", tags);
  refresh_asset_sort_keys(db, asset_id);
  return row;
}

}  // namespace lumora::testing
