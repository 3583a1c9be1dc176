/*
 * Moves one assets row and its node_assets links between the database, the snapshot struct and
 * JSON. kColumns drives all of it: its order fixes the SELECT, the INSERT placeholders and the
 * JSON keys, and kTypes checks incoming JSON by the same index. A removal reads with
 * asset_catalog_snapshot and goes out through to_json; an undo comes in through from_json and is
 * written by the two insert functions. The id and asset_uuid exist both as fields and inside
 * `columns`, and the fields win whenever the snapshot is written out.
 */
#include "catalog/asset_snapshot.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/json_errors.h"
#include "core/uuid.h"

namespace lumora {
namespace {

// Column order of the snapshot's JSON keys; the SELECT reads them in the same order.
constexpr std::array<std::string_view, 33> kColumns = {"id",
                                                       "asset_uuid",
                                                       "root_id",
                                                       "path",
                                                       "filename",
                                                       "extension",
                                                       "file_size",
                                                       "modified_at",
                                                       "width",
                                                       "height",
                                                       "thumb_path",
                                                       "imported_at",
                                                       "captured_at",
                                                       "rating",
                                                       "camera_make",
                                                       "camera_model",
                                                       "lens",
                                                       "iso",
                                                       "aperture",
                                                       "shutter",
                                                       "focal_length",
                                                       "gps_latitude",
                                                       "gps_longitude",
                                                       "gps_area",
                                                       "location_name",
                                                       "location_address",
                                                       "manual_location_name",
                                                       "ai_model",
                                                       "ai_prompt",
                                                       "panorama_sources",
                                                       "keywords",
                                                       "metadata_indexed_at",
                                                       "metadata_version"};

// What each column holds, in the order of kColumns.
enum class Kind { Integer, Text, Real };
// The rule for one position of kColumns. `nullable` also decides whether an object may leave the
// key out.
struct ColumnType {
  Kind kind;
  bool nullable;
};
// A trailing n marks a column that may be null. There is no plain real type because both real
// columns, the GPS coordinates, are nullable.
constexpr ColumnType I{Kind::Integer, false}, In{Kind::Integer, true}, T{Kind::Text, false},
    Tn{Kind::Text, true}, Rn{Kind::Real, true};
// Entry i describes kColumns[i], so a column added or moved there has to change here too. The
// compiler does not notice a short list: left-out trailing entries become non-null integers.
constexpr std::array<ColumnType, 33> kTypes = {I,  T,  In, T,  T,  T,  I,  I,  In, In, Tn,
                                               I,  In, I,  Tn, Tn, Tn, Tn, Tn, Tn, Tn, Rn,
                                               Rn, Tn, Tn, Tn, Tn, Tn, Tn, Tn, Tn, In, I};

// Never returns, so callers can use it as their last statement without a return value.
[[noreturn]] void refuse(const Json& value, std::string_view expected) {
  throw Error(json_type_error(value, expected));
}

// A whole number: the page's doubles count when they are exact.
std::int64_t read_int64(const Json& v) {
  // Unsigned values are tested first because they count as integers too; one above INT64_MAX would
  // otherwise turn negative in the conversion.
  if (v.is_number_unsigned()) {
    if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) refuse(v, "i64");
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    // The range first: converting a double beyond the integers is undefined.
    double d = v.get<double>();
    // Up to 2^53 a double holds every whole number exactly. 3.0 is read as 3, while 3.5 is
    // refused, and so is NaN, since it fails each comparison.
    if (d >= -9007199254740992.0 && d <= 9007199254740992.0 && d == std::floor(d))
      return static_cast<std::int64_t>(d);
  }
  refuse(v, "i64");
}

// The values of a record in key order, from an object or an array. A missing key is null when
// `nullable` allows it.
std::vector<Json> record_values(const Json& in, const std::vector<std::string_view>& keys,
                                const std::function<bool(std::size_t)>& nullable, std::string_view what) {
  std::vector<Json> values;
  if (in.is_array()) {
    // The array form has no names to match by, so nothing may be left out: a null column needs an
    // explicit null in its place, and `nullable` is not asked.
    if (in.size() != keys.size()) {
      throw Error("invalid length " + std::to_string(in.size()) + ", expected " + std::string(what) +
                  " with " + std::to_string(keys.size()) + " elements");
    }
    for (const auto& v : in) values.push_back(v);
    return values;
  }
  if (!in.is_object()) refuse(in, what);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    auto found = in.find(std::string(keys[i]));
    // A key that is present with a null value passes here even when `nullable` forbids it; the
    // caller's type check refuses it afterwards.
    if (found != in.end()) {
      values.push_back(*found);
    } else if (nullable(i)) {
      values.emplace_back(nullptr);
    } else {
      throw Error("missing field `" + std::string(keys[i]) + "`");
    }
  }
  return values;
}

// Returns the value in the form its column stores: an integer column turns 3.0 into 3, a real
// column turns 5 into 5.0. Null needs only two refusal texts because no real column is non-null.
Json checked_column(const Json& v, ColumnType type) {
  if (v.is_null()) {
    if (!type.nullable) refuse(v, type.kind == Kind::Text ? "a string" : "i64");
    return nullptr;
  }
  switch (type.kind) {
    case Kind::Integer:
      return read_int64(v);
    case Kind::Real:
      if (!v.is_number()) refuse(v, "f64");
      return v.get<double>();
    case Kind::Text:
      if (!v.is_string()) refuse(v, "a string");
      return v;
  }
  return nullptr;
}

// Result column i is kColumns[i], which lets the reader use the array index as the column number.
std::string select_sql() {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (i) sql += ", ";
    sql += kColumns[i];
  }
  return sql + " FROM assets WHERE id=?1";
}

// Goes by the type of the stored value and not by kTypes, since SQLite attaches types to values.
// Whatever is not null, integer or float, blobs included, is read as text.
Json column_value(const db::Statement& s, int col) {
  switch (sqlite3_column_type(s.handle(), col)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return s.int64(col);
    case SQLITE_FLOAT:
      return s.real(col);
    default:
      return s.text(col);
  }
}

// Placeholders are numbered from 1, "?1, ?2, ..." up to ?33, so kColumns[i] is bound at i + 1.
std::string insert_sql() {
  std::string sql = "INSERT INTO assets(", values;
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    sql += (i ? ", " : "") + std::string(kColumns[i]);
    values += (i ? ", ?" : "?") + std::to_string(i + 1);
  }
  return sql + ") VALUES(" + values + ")";
}

}  // namespace

LUMORA_JSON_FIELDS(AssetCollectionLink, node_id, asset_id, added_at, position)

void to_json(Json& out, const AssetCatalogSnapshot& snapshot) {
  // The columns go in first and the fields overwrite them. The other way round, a NULL asset_uuid
  // column would wipe out the identity generated for it.
  out = snapshot.columns;
  out["id"] = snapshot.id;
  out["asset_uuid"] = snapshot.asset_uuid;
  out["thumb_path"] = optional_json(snapshot.thumb_path);
  // Starting from an explicit array makes an asset without memberships give [] and not null, which
  // from_json would refuse.
  Json links = Json::array();
  for (const auto& link : snapshot.collection_links) links.push_back(link);
  out["collection_links"] = std::move(links);
}

// No key is optional here, and a null value is refused by read_int64.
void from_json(const Json& in, AssetCollectionLink& link) {
  auto v = record_values(
      in, {"node_id", "asset_id", "added_at", "position"}, [](std::size_t) { return false; },
      "struct AssetCollectionLink");
  link = {read_int64(v[0]), read_int64(v[1]), read_int64(v[2]), read_int64(v[3])};
}

void from_json(const Json& in, AssetCatalogSnapshot& snapshot) {
  std::vector<std::string_view> keys(kColumns.begin(), kColumns.end());
  keys.push_back("collection_links");
  // Index 33, collection_links, lies beyond kTypes and is therefore required, even if its list is
  // empty.
  auto v = record_values(
      in, keys, [](std::size_t i) { return i < kTypes.size() && kTypes[i].nullable; },
      "struct AssetCatalogSnapshot");
  // Clears links and fields left from an earlier use. A value refused after this point leaves the
  // snapshot partly filled.
  snapshot = {};
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    snapshot.columns[std::string(kColumns[i])] = checked_column(v[i], kTypes[i]);
  }
  // Both reads rely on checked_column having refused null for these two columns.
  snapshot.id = snapshot.columns["id"].get<std::int64_t>();
  snapshot.asset_uuid = snapshot.columns["asset_uuid"].get<std::string>();
  if (const auto& thumb = snapshot.columns["thumb_path"]; thumb.is_string()) snapshot.thumb_path = thumb;
  const Json& links = v.back();
  if (!links.is_array()) refuse(links, "a sequence");
  for (const auto& l : links) {
    AssetCollectionLink link;
    from_json(l, link);
    snapshot.collection_links.push_back(link);
  }
}

AssetCatalogSnapshot asset_catalog_snapshot(db::Connection& db, std::int64_t id) {
  // Built on the first call and reused, as the text depends only on kColumns.
  static const std::string sql = select_sql();
  db::Statement row(db, sql);
  row.bind(1, id);
  if (!row.step()) throw Error("Query returned no rows");
  AssetCatalogSnapshot snapshot;
  snapshot.id = row.int64(0);
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    snapshot.columns[std::string(kColumns[i])] = column_value(row, static_cast<int>(i));
  }
  // Columns 1 and 10 are the positions of asset_uuid and thumb_path in kColumns. A generated
  // identity goes only into the field; `columns` keeps the null.
  snapshot.asset_uuid = row.is_null(1) ? new_uuid_string() : row.text(1);
  snapshot.thumb_path = row.opt_text(10);
  db::Statement links(
      db, "SELECT node_id, asset_id, added_at, position FROM node_assets WHERE asset_id=?1 ORDER BY node_id");
  links.bind(1, id);
  while (links.step()) {
    snapshot.collection_links.push_back({links.int64(0), links.int64(1), links.int64(2), links.int64(3)});
  }
  return snapshot;
}

void insert_asset_snapshot_row(db::Connection& db, const AssetCatalogSnapshot& snapshot) {
  static const std::string sql = insert_sql();
  db::Statement insert(db, sql);
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    const int index = static_cast<int>(i + 1);
    const std::string key(kColumns[i]);
    // A key absent from `columns` yields null and is inserted as NULL.
    const Json& value = key == "id"           ? Json(snapshot.id)
                        : key == "asset_uuid" ? Json(snapshot.asset_uuid)
                                              : snapshot.columns.value(key, Json());
    // Floats must be tested before is_number, which accepts them too; a latitude of 48.85 would
    // otherwise be bound as 48.
    if (value.is_null()) {
      insert.bind(index, nullptr);
    } else if (value.is_number_float()) {
      insert.bind(index, value.get<double>());
    } else if (value.is_number()) {
      insert.bind(index, value.get<std::int64_t>());
    } else {
      insert.bind(index, value.get<std::string>());
    }
  }
  insert.run();
}

// Each link is a statement of its own, so a failure midway keeps the earlier ones unless the
// caller's transaction rolls back.
void insert_asset_collection_links(db::Connection& db, const std::vector<AssetCollectionLink>& links) {
  for (const auto& link : links) {
    db::execute(
        db,
        "INSERT OR REPLACE INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, ?3, ?4)",
        link.node_id, link.asset_id, link.added_at, link.position);
  }
}

}  // namespace lumora
