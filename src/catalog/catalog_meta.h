// Facts a catalogue file keeps about itself in catalog_meta: its name, its cache folder, where it was
// last saved, and the flags of one-shot upgrades.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "catalog/sqlite.h"

namespace lumora {

inline constexpr std::string_view kDefaultCatalogName = "Hauptkatalog";
inline constexpr std::string_view kDefaultCacheId = "main";

// The stored value, absent when the key has no row. Throws the SQLite error.
std::optional<std::string> catalog_meta_value(db::Connection& db, std::string_view key);
// Upserts the value, or deletes the key when the value is absent.
void set_catalog_meta(db::Connection& db, std::string_view key, const std::optional<std::string>& value);
std::string catalog_display_name(db::Connection& db);
std::string catalog_cache_id(db::Connection& db);
// "catalog-" followed by a new random UUID version 4.
std::string new_catalog_cache_id();

}  // namespace lumora
