/*
 * Builds the SQL that turns a duration text into seconds and refills one item's sort columns with
 * it.
 */
#include "catalog/asset_sort_keys.h"

namespace lumora {

std::string duration_seconds_sql(std::string_view column) {
  std::string c(column);
  // "3:45" gives 3 * 60 + 45 = 225; without a colon the CASE has no branch and yields NULL.
  return "CASE WHEN " + c + " GLOB '*:*' THEN CAST(substr(" + c + ", 1, instr(" + c +
         ", ':') - 1) AS INTEGER) * 60 + CAST(substr(" + c + ", instr(" + c + ", ':') + 1) AS INTEGER) END";
}

void refresh_asset_sort_keys(db::Connection& db, std::int64_t asset_id) {
  static const std::string sql =
      "UPDATE assets SET track_title_sort=(SELECT NULLIF(title, '') FROM audio_metadata WHERE asset_id=?1), "
      "duration_sort=(SELECT " +
      duration_seconds_sql("duration") + " FROM audio_metadata WHERE asset_id=?1) WHERE id=?1";
  db::execute(db, sql, asset_id);
}

}  // namespace lumora
