// The plainest SQLite queries the catalogue benchmarks compare the commands with: whole rows of a
// first or deep page in each order, written out by hand (no builder), and a plain trigram full-text
// table with positions over the names and paths.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sqlite.h"

namespace lumora::bench {

// Steps the statement and reads every column of every row, as a caller that wants whole rows must;
// answers the first column's ids.
inline std::vector<std::int64_t> plain_rows(db::Connection& conn, const std::string& sql,
                                            const std::vector<std::string>& text_params = {}) {
  db::Statement statement(conn, sql);
  for (std::size_t i = 0; i < text_params.size(); ++i)
    statement.bind(static_cast<int>(i + 1), text_params[i]);
  std::vector<std::int64_t> ids;
  std::size_t bytes = 0;
  while (statement.step()) {
    ids.push_back(statement.int64(0));
    for (int c = 1; c < statement.column_count(); ++c) {
      if (sqlite3_column_type(statement.handle(), c) == SQLITE_TEXT) bytes += statement.text(c).size();
    }
  }
  volatile std::size_t sink = bytes;
  (void)sink;
  return ids;
}

// The plain order of each key over the assets table, with the trash test every scope without a folder
// has.
inline std::string plain_order(std::string_view key) {
  struct Entry {
    std::string_view key, order;
  };
  static const Entry entries[] = {
      {"manual_desc", "modified_at, id"},
      {"captured_desc", "COALESCE(captured_at, modified_at) DESC, id DESC"},
      {"captured_asc", "COALESCE(captured_at, modified_at), id"},
      {"modified_asc", "modified_at, id"},
      {"name_asc", "filename COLLATE NATURAL_FILENAME, id"},
      {"name_desc", "filename COLLATE NATURAL_FILENAME DESC, id DESC"},
      {"folder_asc", "path COLLATE NOCASE, id"},
      {"folder_desc", "path COLLATE NOCASE DESC, id DESC"},
      {"track_title_asc", "COALESCE(track_title_sort, filename) COLLATE NOCASE, id"},
      {"track_title_desc", "COALESCE(track_title_sort, filename) COLLATE NOCASE DESC, id DESC"},
      {"extension_asc", "extension COLLATE NOCASE, filename COLLATE NOCASE, id"},
      {"extension_desc", "extension COLLATE NOCASE DESC, filename COLLATE NOCASE DESC, id DESC"},
      {"imported_desc", "imported_at DESC, id DESC"},
      {"imported_asc", "imported_at, id"},
      {"rating_desc", "rating DESC, modified_at DESC, id DESC"},
      {"rating_asc", "rating, modified_at, id"},
      {"format_size_asc", "COALESCE(width * height, -1), id"},
      {"format_size_desc", "COALESCE(width * height, -1) DESC, id DESC"},
      {"file_size_asc", "file_size, id"},
      {"file_size_desc", "file_size DESC, id DESC"},
      {"duration_asc", "COALESCE(duration_sort, -1), id"},
      {"duration_desc", "COALESCE(duration_sort, -1) DESC, id DESC"},
  };
  for (const auto& e : entries) {
    if (e.key == key) return std::string(e.order);
  }
  return "modified_at DESC, id DESC";
}

// Whole rows, the asset and its audio tags, of the visible assets in `order` from `offset` on. A first
// page reads them straight from the order's index; a deep page picks the ids first and then only their
// rows, the strongest plain form there (skipping ids, not rows).
inline std::string plain_page_sql(const std::string& order, std::int64_t offset) {
  constexpr std::string_view rows =
      "SELECT a.*, am.* FROM assets a LEFT JOIN audio_metadata am ON am.asset_id=a.id";
  if (offset == 0)
    return std::string(rows) + " WHERE a.trash_original_path IS NULL ORDER BY " + order + " LIMIT 200";
  return std::string(rows) +
         " WHERE a.id IN (SELECT id FROM assets WHERE trash_original_path IS NULL ORDER BY " + order +
         " LIMIT 200 OFFSET " + std::to_string(offset) + ") ORDER BY " + order;
}

// The comparison's own index: a plain trigram full-text table with positions over the names and
// paths, filled once per generated file (the file is kept between runs).
inline void ensure_plain_trigram_table(db::Connection& conn) {
  if (db::table_exists(conn, "bench_plain_trigrams")) return;
  auto start = std::chrono::steady_clock::now();
  conn.exec(
      "CREATE VIRTUAL TABLE bench_plain_trigrams USING fts5(filename, path, content='assets', "
      "content_rowid='id', tokenize='trigram'); INSERT INTO bench_plain_trigrams(bench_plain_trigrams) "
      "VALUES('rebuild')");
  std::fprintf(stderr, "           plain trigram table (with positions) filled in %.1f s\n",
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// A name word's first page of 200 in the newest-first order, and its count, read through the plain
// trigram table (the phrase is the word itself) joined with the items for the trash test.
inline std::vector<std::int64_t> plain_word_page(db::Connection& conn, const std::string& word) {
  return plain_rows(conn,
                    "SELECT a.*, am.* FROM bench_plain_trigrams f JOIN assets a ON a.id=f.rowid LEFT JOIN "
                    "audio_metadata am ON am.asset_id=a.id WHERE bench_plain_trigrams MATCH ?1 AND "
                    "a.trash_original_path IS NULL ORDER BY a.modified_at DESC, a.id DESC LIMIT 200",
                    {"\"" + word + "\""});
}

inline std::int64_t plain_word_count(db::Connection& conn, const std::string& word) {
  return db::query_int(conn,
                       "SELECT COUNT(*) FROM bench_plain_trigrams f JOIN assets a ON a.id=f.rowid WHERE "
                       "bench_plain_trigrams MATCH ?1 AND a.trash_original_path IS NULL",
                       "\"" + word + "\"")
      .value();
}

// The two name words both benchmarks search for: one a sixth of the generated items hold, one a few.
struct SearchWord {
  const char* label;
  const char* word;
};
inline constexpr SearchWord kSearchWords[] = {{"common", "urlaub"}, {"rare", "img_75679"}};

}  // namespace lumora::bench
