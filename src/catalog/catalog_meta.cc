/*
 * Reads and writes single rows of catalog_meta over a connection the caller already holds, so
 * several facts can be handled in one opening of the file. A missing row becomes nothing or a
 * fixed default, and SQLite errors are thrown for the caller to catch.
 */
#include "catalog/catalog_meta.h"

#include "core/uuid.h"

namespace lumora {

std::optional<std::string> catalog_meta_value(db::Connection& db, std::string_view key) {
  db::Statement s(db, "SELECT value FROM catalog_meta WHERE key=?1");
  s.bind(1, key);
  if (!s.step()) return std::nullopt;
  return s.text(0);
}

void set_catalog_meta(db::Connection& db, std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    db::execute(db,
                "INSERT INTO catalog_meta(key, value) VALUES(?1, ?2) "
                "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                key, *value);
  } else {
    db::execute(db, "DELETE FROM catalog_meta WHERE key=?1", key);
  }
}

// The default stands in for a missing row only; a stored empty name comes back empty.
std::string catalog_display_name(db::Connection& db) {
  db::Statement s(db, "SELECT value FROM catalog_meta WHERE key='name'");
  if (!s.step()) return std::string(kDefaultCatalogName);
  return s.text(0);
}

std::string catalog_cache_id(db::Connection& db) {
  return catalog_meta_value(db, "cache_id").value_or(std::string(kDefaultCacheId));
}

std::string new_catalog_cache_id() { return "catalog-" + new_uuid_string(); }

}  // namespace lumora
