#include "media/exif_store.h"

#include "core/time.h"
#include "media/probes.h"
#include "platform/reverse_geocoding.h"

namespace lumora::media {
namespace {

bool in_write_transaction(db::Connection& db) {
  return sqlite3_txn_state(db.handle(), nullptr) == SQLITE_TXN_WRITE;
}

struct CachedName {
  bool found = false;  // a row with a name
  std::optional<std::string> name;
};

CachedName read_cache(db::Connection& db, std::int64_t lat_key, std::int64_t lon_key) {
  try {
    db::Statement s(db, "SELECT location_name FROM location_cache WHERE lat_key=?1 AND lon_key=?2");
    s.bind_all(lat_key, lon_key);
    if (s.step() && !s.is_null(0)) return {true, s.text(0)};
  } catch (const Error&) {
    // An unreadable cache is a miss: the service is asked instead.
  }
  return {};
}

void write_cache(db::Connection& db, std::int64_t lat_key, std::int64_t lon_key,
                 const std::optional<std::string>& name) {
  try {
    db::execute(db,
                "INSERT OR REPLACE INTO location_cache(lat_key, lon_key, location_name, updated_at) "
                "VALUES(?1, ?2, ?3, ?4)",
                lat_key, lon_key, name, now_timestamp());
  } catch (const Error&) {
    // The cache only saves requests; the row is written all the same.
  }
}

}  // namespace

ExifPlace resolve_exif_place(db::Connection& db, const ExifFields& fields) {
  if (!fields.gps_latitude || !fields.gps_longitude) return {};
  auto lat_key = platform::coordinate_cell_key(*fields.gps_latitude),
       lon_key = platform::coordinate_cell_key(*fields.gps_longitude);
  if (!lat_key || !lon_key) return {};
  CachedName cached = read_cache(db, *lat_key, *lon_key);
  if (cached.found) return {cached.name};
  if (in_write_transaction(db)) return {};

  platform::PlaceLookup lookup =
      platform::lookup_coarse_place_name(*fields.gps_latitude, *fields.gps_longitude);
  switch (lookup.outcome) {
    case platform::PlaceLookup::Outcome::Named:
    case platform::PlaceLookup::Outcome::NoName:
    case platform::PlaceLookup::Outcome::Failed:
      // NULL is not final: the next store in this cell asks again (unless this session saw it fail).
      write_cache(db, *lat_key, *lon_key, lookup.name);
      break;
    case platform::PlaceLookup::Outcome::Deferred:
      // Nothing was learned about the cell, so nothing is cached.
      break;
  }
  return {lookup.name};
}

Status store_exif(db::Connection& db, std::int64_t asset_id, const ExifFields& fields) {
  ExifPlace place = resolve_exif_place(db, fields);
  return store_exif(db, asset_id, fields, place);
}

Status store_exif(db::Connection& db, std::int64_t asset_id, const ExifFields& fields,
                  const ExifPlace& place) {
  std::optional<std::string> name;
  if (fields.gps_latitude && fields.gps_longitude) name = place.name;
  try {
    // Right-hand sides see the row's old values, so the address test compares stored with new
    // coordinates; IS treats NULL as a value, so an added or removed position counts as a change.
    db::execute(db,
                "UPDATE assets SET "
                "location_address = CASE WHEN gps_latitude IS ?9 AND gps_longitude IS ?10 "
                "THEN location_address ELSE NULL END, "
                "captured_at=?1, camera_make=?2, camera_model=?3, lens=?4, iso=?5, aperture=?6, shutter=?7, "
                "focal_length=?8, gps_latitude=?9, gps_longitude=?10, gps_area=?11, location_name=?12, "
                "metadata_indexed_at=?13, metadata_version=?14 WHERE id=?15",
                fields.captured_at, fields.camera_make, fields.camera_model, fields.lens, fields.iso,
                fields.aperture, fields.shutter, fields.focal_length, fields.gps_latitude,
                fields.gps_longitude, fields.gps_area, name, now_timestamp(), kMetadataVersion, asset_id);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  return success();
}

}  // namespace lumora::media
