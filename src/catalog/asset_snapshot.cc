#include "catalog/asset_snapshot.h"

#include <array>
#include <string_view>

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

std::string select_sql() {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (i) sql += ", ";
    sql += kColumns[i];
  }
  return sql + " FROM assets WHERE id=?1";
}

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

}  // namespace

void to_json(Json& out, const AssetCollectionLink& link) {
  out = Json::object();
  out["node_id"] = link.node_id;
  out["asset_id"] = link.asset_id;
  out["added_at"] = link.added_at;
  out["position"] = link.position;
}

void to_json(Json& out, const AssetCatalogSnapshot& snapshot) {
  out = snapshot.columns;
  out["id"] = snapshot.id;
  out["asset_uuid"] = snapshot.asset_uuid;
  out["thumb_path"] = optional_json(snapshot.thumb_path);
  Json links = Json::array();
  for (const auto& link : snapshot.collection_links) links.push_back(link);
  out["collection_links"] = std::move(links);
}

AssetCatalogSnapshot asset_catalog_snapshot(db::Connection& db, std::int64_t id) {
  static const std::string sql = select_sql();
  db::Statement row(db, sql);
  row.bind(1, id);
  if (!row.step()) throw Error("Query returned no rows");
  AssetCatalogSnapshot snapshot;
  snapshot.id = row.int64(0);
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    snapshot.columns[std::string(kColumns[i])] = column_value(row, static_cast<int>(i));
  }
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

}  // namespace lumora
