/*
 * Compares two catalogues inside SQLite: the active one is opened, the other is attached to the
 * same connection, and joins on the path sort the items into those only here, those only there and
 * those that differ. compare_catalog_backup wraps this with the file dialog and the cancel
 * handling. The other file is treated as foreign, so its values are limited, its tables are
 * checked and a deadline runs before its items are read. Items are matched by path alone, so a
 * moved file appears once in each of the one-sided lists.
 */
#include "catalog/catalog_compare.h"

#include <filesystem>

#include "catalog/catalog_replace.h"
#include "catalog/database.h"
#include "catalog/foreign_catalog.h"
#include "core/utf8.h"

namespace lumora {
namespace {

// "current_date" is quoted: bare, SQLite reads it as today's date instead of the column.
constexpr const char* kColumns =
    "SELECT path, COALESCE(current_keywords, ''), COALESCE(backup_keywords, ''), COALESCE(current_location, "
    "''), "
    "COALESCE(backup_location, ''), COALESCE(current_rating, 0), COALESCE(backup_rating, 0), "
    "COALESCE(\"current_date\", ''), COALESCE(backup_date, '')";

// Shared by the count and the list of changed items, so both follow the same rule. COALESCE makes
// a missing text equal to an empty one: NULL keywords here and '' there compare as ''<>'' and are
// no difference.
constexpr const char* kChangedCondition =
    "COALESCE(a.keywords,'')<>COALESCE(b.keywords,'') OR "
    "COALESCE(a.location_address,'')<>COALESCE(b.location_address,'') OR a.rating<>b.rating OR "
    "COALESCE(a.manual_captured_date,'')<>COALESCE(b.manual_captured_date,'')";

// Reads the columns by position: their order in kColumns must match the order of the fields in
// BackupDifference, which is filled as an aggregate. Database errors leave as exceptions for the
// caller's catch_error.
std::vector<BackupDifference> backup_difference_rows(db::Connection& db, const std::string& sql) {
  db::Statement s(db, sql);
  std::vector<BackupDifference> rows;
  while (s.step()) {
    rows.push_back({s.text(0), s.text(1), s.text(2), s.text(3), s.text(4), s.int64(5), s.int64(6), s.text(7),
                    s.text(8)});
  }
  return rows;
}

// A path ending in "/" has no file name, and a name that is not UTF-8 cannot be shown as it is;
// both get the general word instead.
std::string backup_name_of(std::string_view path) {
  std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || !is_valid_utf8(name)) return "Sicherheitskopie";
  return name;
}

}  // namespace

// The texts are made valid UTF-8 only here, on the way out. The comparison itself has already run
// on the values as stored.
void to_json(Json& out, const BackupDifference& d) {
  out = Json::object();
  out["path"] = to_utf8_lossy(d.path);
  out["current_keywords"] = to_utf8_lossy(d.current_keywords);
  out["backup_keywords"] = to_utf8_lossy(d.backup_keywords);
  out["current_location"] = to_utf8_lossy(d.current_location);
  out["backup_location"] = to_utf8_lossy(d.backup_location);
  out["current_rating"] = d.current_rating;
  out["backup_rating"] = d.backup_rating;
  out["current_date"] = to_utf8_lossy(d.current_date);
  out["backup_date"] = to_utf8_lossy(d.backup_date);
}

LUMORA_JSON_FIELDS(BackupComparison, backup_name, current_only, backup_only, changed, current_only_count,
                   backup_only_count, changed_count)

Result<BackupComparison> compare_catalog_files(std::string_view active, std::string_view other) {
  BackupComparison comparison;
  comparison.backup_name = backup_name_of(other);
  auto opened = open_database(active);
  if (!opened) return opened.error();
  db::Connection& db = *opened;
  limit_foreign_values(db);
  auto attached = catch_error([&] {
    db::execute(db, "ATTACH DATABASE ?1 AS compare_catalog", sqlite_read_only_uri(other));
    return Unit{};
  });
  if (!attached) return attached.error();
  // The chosen file's `assets` could be a view that never ends: only a table is read, and all of it
  // within the time a file not of ours may take.
  db::Deadline deadline(db, std::chrono::steady_clock::now() + foreign_catalog_time_limit());
  // A failed check is not returned here but thrown in the block below, so that it too passes the
  // DETACH and gets its message from the same place as the other errors.
  auto checked = check_catalog_tables(db, "compare_catalog", true);
  auto compared = catch_error([&] {
    if (!checked) throw checked.error();
    // The sort comes before the cut, so a list that is too long holds the first 1000 paths in
    // order.
    const std::string limit = " ORDER BY path LIMIT " + std::to_string(kBackupDifferenceLimit);
    // The LEFT JOIN leaves b.id NULL where the other file has no row for the path, and only those
    // rows are kept. The missing side is filled with '' and 0, so the three lists share one row
    // layout.
    const std::string current_only =
        std::string(kColumns) +
        " FROM (SELECT a.path AS path, a.keywords AS current_keywords, '' AS backup_keywords, "
        "a.location_address "
        "AS current_location, '' AS backup_location, a.rating AS current_rating, 0 AS backup_rating, "
        "a.manual_captured_date AS \"current_date\", '' AS backup_date FROM assets a LEFT JOIN "
        "compare_catalog.assets "
        "b ON b.path=a.path WHERE b.id IS NULL)" +
        limit;
    const std::string backup_only =
        std::string(kColumns) +
        " FROM (SELECT b.path AS path, '' AS current_keywords, b.keywords AS backup_keywords, '' AS "
        "current_location, b.location_address AS backup_location, 0 AS current_rating, b.rating AS "
        "backup_rating, "
        "'' AS \"current_date\", b.manual_captured_date AS backup_date FROM compare_catalog.assets b LEFT "
        "JOIN "
        "assets "
        "a ON a.path=b.path WHERE a.id IS NULL)" +
        limit;
    const std::string changed =
        std::string(kColumns) +
        " FROM (SELECT a.path AS path, a.keywords AS current_keywords, b.keywords AS backup_keywords, "
        "a.location_address AS current_location, b.location_address AS backup_location, a.rating AS "
        "current_rating, b.rating AS backup_rating, a.manual_captured_date AS \"current_date\", "
        "b.manual_captured_date AS backup_date FROM assets a JOIN compare_catalog.assets b ON b.path=a.path "
        "WHERE " +
        kChangedCondition + ")" + limit;
    // Counted apart from the lists because those are cut: with 2500 items only in the active
    // catalogue, the count is 2500 and the list has 1000 entries.
    comparison.current_only_count =
        db::query_int(db,
                      "SELECT COUNT(*) FROM assets a LEFT JOIN compare_catalog.assets b ON b.path=a.path "
                      "WHERE b.id IS NULL")
            .value_or(0);
    comparison.backup_only_count =
        db::query_int(db,
                      "SELECT COUNT(*) FROM compare_catalog.assets b LEFT JOIN assets a ON a.path=b.path "
                      "WHERE a.id IS NULL")
            .value_or(0);
    comparison.changed_count =
        db::query_int(db, std::string("SELECT COUNT(*) FROM assets a JOIN compare_catalog.assets b ON "
                                      "b.path=a.path WHERE ") +
                              kChangedCondition)
            .value_or(0);
    comparison.current_only = backup_difference_rows(db, current_only);
    comparison.backup_only = backup_difference_rows(db, backup_only);
    comparison.changed = backup_difference_rows(db, changed);
    return Unit{};
  });
  // Runs after success and failure alike. A DETACH that fails must not replace the outcome, which
  // is already held in compared and comparison.
  try {
    db.exec("DETACH DATABASE compare_catalog;");
  } catch (const std::exception&) {
  }
  // The deadline is asked first, since a statement broken off by it fails with an error that says
  // nothing about the time.
  if (!compared) {
    return deadline.passed() ? Error(std::string(kForeignCatalogueTooSlow))
                             : explain_foreign_catalog_error(compared.error());
  }
  return comparison;
}

Result<BackupComparison> compare_catalog_backup(runtime::Runtime& app, CatalogState& state) {
  // Lives until the function returns, so the dialog and the comparison both fall within the same
  // piece of work.
  CatalogFileWork work(state);
  if (auto started = work.started(); !started) return started.error();
  auto picked = pick_catalog_file(app, "Sicherheitskopie vergleichen", state.backups_dir,
                                  "Lumora Sicherheitskopie", {"sqlite3"});
  if (!picked) return picked.error();
  if (!*picked) return Error("Vergleich abgebrochen");
  auto compared = compare_catalog_files(state.db_path, **picked);
  // Being cancelled makes a running comparison fail, and that error is replaced by the plain
  // message. A comparison that finished anyway is still returned.
  if (!compared && work.cancelled()) return Error("Vergleich abgebrochen");
  return compared;
}

}  // namespace lumora
