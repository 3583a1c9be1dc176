/*
 * Maintains the rows of manual_locations behind the place suggestions. Listing uses a read
 * connection, while each change opens the catalogue by its path. Hiding only sets a flag, so
 * creating the same name later brings the old row back with its count. Renaming also rewrites
 * asset addresses and is the one change here that needs several statements, hence its transaction.
 */
#include "browse/manual_locations.h"

#include "catalog/database.h"
#include "core/file_types.h"
#include "core/time.h"
#include "core/unicode_text.h"

namespace lumora::browse {

LUMORA_JSON_FIELDS(ManualLocation, name, pinned)

Result<std::vector<ManualLocation>> list_manual_locations(const CatalogState& state) {
  return on_read_connection(state, [](db::Connection& db) {
    return catch_error([&] {
      db::Statement s(db,
                      "SELECT name, pinned FROM manual_locations WHERE hidden=0 "
                      "ORDER BY pinned DESC, last_used_at DESC, name COLLATE NOCASE");
      std::vector<ManualLocation> out;
      while (s.step()) out.push_back({s.text(0), s.int64(1) != 0});
      return out;
    });
  });
}

Status create_manual_location(const CatalogState& state, const std::string& name) {
  std::string trimmed(trim_unicode(name));
  if (trimmed.empty()) return Error(kEmptyPlaceName);
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    // A new place starts with a count of 0, as no medium has it yet. On a conflict the stored
    // spelling, pin and count stay: creating "bern" beside an existing "Bern" leaves "Bern".
    db::execute(*db,
                "INSERT INTO manual_locations(name, pinned, hidden, use_count, last_used_at) "
                "VALUES(?1, 0, 0, 0, ?2) "
                "ON CONFLICT(name) DO UPDATE SET hidden=0, last_used_at=excluded.last_used_at",
                trimmed, now_timestamp());
    return Unit{};
  });
}

Status rename_manual_location(const CatalogState& state, const std::string& previous,
                              const std::string& replacement) {
  std::string target(trim_unicode(replacement));
  if (target.empty()) return Error(kEmptyPlaceName);
  // The old name is matched as stored: only the new one comes from typing.
  const std::string& source = previous;
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    // Takes the write lock before the pin is read, so no other connection can change the row
    // between that read and the writes.
    db::Transaction tx(*db, db::Transaction::Kind::Immediate);
    // Must come before the old row is deleted below. Without such a row, the place counts as
    // unpinned.
    std::int64_t pinned =
        db::query_int(*db, "SELECT pinned FROM manual_locations WHERE name=?1", source).value_or(0);
    // Compares whole addresses: renaming "Bern" leaves "Schweiz › Bern" alone.
    db::execute(*db, "UPDATE assets SET location_address=?1 WHERE location_address=?2 COLLATE NOCASE", target,
                source);
    std::int64_t now = now_timestamp();
    // A change of case needs its own branch: in the other one the insert would meet the place's
    // own row, and the case-blind delete would then remove it.
    if (ascii_lower(source) == ascii_lower(target)) {
      // The same place in another letter case: the row takes the new spelling and keeps the rest.
      db::execute(*db, "UPDATE manual_locations SET name=?1, hidden=0, last_used_at=?2 WHERE name=?3", target,
                  now, source);
      // No row had the old name, so the place is entered now, unpinned and with a count of 1.
      if (db->changes() == 0) {
        db::execute(*db,
                    "INSERT INTO manual_locations(name, pinned, hidden, use_count, last_used_at) "
                    "VALUES(?1, 0, 0, 1, ?2)",
                    target, now);
      }
    } else {
      // Merging keeps a pin from either side and the count of the target. A pinned source with
      // count 5 and an unpinned target with count 2 leave one pinned row with count 2.
      db::execute(*db,
                  "INSERT INTO manual_locations(name, pinned, hidden, use_count, last_used_at) "
                  "VALUES(?1, ?2, 0, 1, ?3) ON CONFLICT(name) DO UPDATE SET "
                  "pinned=MAX(manual_locations.pinned, excluded.pinned), hidden=0, "
                  "last_used_at=excluded.last_used_at",
                  target, pinned, now);
      db::execute(*db, "DELETE FROM manual_locations WHERE name=?1 COLLATE NOCASE", source);
    }
    tx.commit();
    return Unit{};
  });
}

// The name is matched without trimming. Clearing the pin means that a place shown again later
// starts unpinned.
Status hide_manual_location(const CatalogState& state, const std::string& name) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    db::execute(*db, "UPDATE manual_locations SET hidden=1, pinned=0 WHERE name=?1", name);
    return Unit{};
  });
}

// Leaves the hidden flag and the time alone, so pinning a hidden place does not bring it back into
// the list.
Status set_manual_location_pinned(const CatalogState& state, const std::string& name, bool pinned) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    db::execute(*db, "UPDATE manual_locations SET pinned=?1 WHERE name=?2", pinned ? 1 : 0, name);
    return Unit{};
  });
}

}  // namespace lumora::browse
