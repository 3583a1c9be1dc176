/*
 * Writes place texts onto asset rows and, when a list of media is given, counts the place in
 * manual_locations as well. Each setter trims its text first and opens the catalogue only after
 * that. The list setters put the place row and every asset update into one transaction, so the use
 * count and the stored texts change together.
 */
#include "browse/location_addresses.h"

#include <optional>

#include "catalog/database.h"
#include "core/time.h"
#include "core/unicode_text.h"

namespace lumora::browse {
namespace {

// Runs on the caller's connection and so inside its open transaction. A new place starts with
// `uses`; a known one is shown again and adds them, so a count of 4 and 3 listed media give 7. The
// pin is not touched.
void record_manual_place(db::Connection& db, const std::string& name, std::size_t uses) {
  db::execute(db,
              "INSERT INTO manual_locations(name, hidden, use_count, last_used_at) VALUES(?1, 0, ?2, ?3) "
              "ON CONFLICT(name) DO UPDATE SET hidden=0, "
              "use_count=manual_locations.use_count + excluded.use_count, "
              "last_used_at=excluded.last_used_at",
              name, static_cast<std::int64_t>(uses), now_timestamp());
}

}  // namespace

bool address_is_recorded_as_place(std::string_view trimmed) {
  if (trimmed.empty()) return false;
  // The path sign is tested first so that a path with a comma inside a level still counts as a
  // place. "Bern" passes for want of a comma, "Marktgasse 1, Bern" does not.
  return trimmed.find("\u203A") != std::string_view::npos || trimmed.find(',') == std::string_view::npos;
}

Status set_asset_location_address(const CatalogState& state, std::int64_t asset_id,
                                  const std::string& address) {
  std::string trimmed(trim_unicode(address));
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    // NULLIF stores a blank text as NULL, not as an empty string.
    db::execute(*db, "UPDATE assets SET location_address=NULLIF(?1, '') WHERE id=?2", trimmed, asset_id);
    return Unit{};
  });
}

Status set_asset_location_addresses(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                                    const std::string& address) {
  // No media means no use: neither the count nor the time of the place changes.
  if (asset_ids.empty()) return success();
  std::string trimmed(trim_unicode(address));
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    db::Transaction tx(*db, db::Transaction::Kind::Immediate);
    if (address_is_recorded_as_place(trimmed)) record_manual_place(*db, trimmed, asset_ids.size());
    db::Statement update(*db, "UPDATE assets SET location_address=NULLIF(?1, '') WHERE id=?2");
    for (auto id : asset_ids) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      update.reset();
      update.bind(1, trimmed).bind(2, id);
      update.run();
    }
    tx.commit();
    return Unit{};
  });
}

Status set_asset_manual_location(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                                 const std::string& location) {
  if (asset_ids.empty()) return success();
  std::string trimmed(trim_unicode(location));
  std::optional<std::string> value;
  if (!trimmed.empty()) value = trimmed;
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    db::Transaction tx(*db, db::Transaction::Kind::Immediate);
    // No comma test here, unlike the address setter: "Marktgasse 1, Bern" is recorded too.
    if (value) record_manual_place(*db, *value, asset_ids.size());
    db::Statement update(*db, "UPDATE assets SET manual_location_name=?1 WHERE id=?2");
    for (auto id : asset_ids) {
      update.reset();
      update.bind(1, value).bind(2, id);
      update.run();
    }
    tx.commit();
    return Unit{};
  });
}

}  // namespace lumora::browse
