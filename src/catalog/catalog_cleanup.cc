/*
 * Maps a kind of clean-up to one fixed SQL condition and collects the matching assets that are not
 * in the trash. catalog_cleanup only opens the catalogue and hands over to
 * catalog_cleanup_matches, which works on a connection the caller owns. An unknown kind is refused
 * before a statement is built.
 */
#include "catalog/catalog_cleanup.h"

#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/utf8.h"

namespace lumora {

void to_json(Json& out, const CatalogCleanupResult& result) {
  out = Json::object();
  out["assetIds"] = result.asset_ids;
  out["errors"] = result.errors;
}

Result<CatalogCleanupResult> catalog_cleanup_matches(db::Connection& db, std::string_view kind) {
  // Only these fixed conditions ever reach the statement.
  const char* condition = nullptr;
  if (kind == "all")
    condition = "1=1";
  else if (kind == "empty")
    condition = "a.file_size=0";
  else if (kind == "failures")
    condition = "f.asset_id IS NOT NULL";
  else if (kind == "no-preview")
    condition = "COALESCE(a.thumb_path, '')=''";
  if (!condition) return Error("Unbekannte Aufräumaktion");
  return catch_error([&] {
    // The LEFT JOIN keeps assets without a recorded failure, which the other kinds need; for
    // "failures" the condition drops them again.
    db::Statement s(db, std::string("SELECT a.id, a.path, f.error FROM assets a "
                                    "LEFT JOIN thumbnail_failures f ON f.asset_id=a.id "
                                    "WHERE a.trash_original_path IS NULL AND ") +
                            condition + " ORDER BY a.filename COLLATE NATURAL_FILENAME, a.id");
    CatalogCleanupResult result;
    bool failures = kind == "failures";
    while (s.step()) {
      result.asset_ids.push_back(s.int64(0));
      // A failure stored without a text adds an id but no error, so the two lists can differ in
      // length and must not be paired by index.
      if (failures && !s.is_null(2)) result.errors.push_back(to_utf8_lossy(s.text(1) + "\n" + s.text(2)));
    }
    return result;
  });
}

Result<CatalogCleanupResult> catalog_cleanup(std::string kind, CatalogState& state) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catalog_cleanup_matches(*db, kind);
}

}  // namespace lumora
