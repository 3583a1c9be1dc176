#include "audio_analysis/audio_tags.h"

#include <array>
#include <string_view>

#include "catalog/asset_sort_keys.h"
#include "catalog/database.h"
#include "core/file_types.h"
#include "core/time.h"

namespace lumora::audio_analysis {
namespace {

// The tag rows that edits make are marked as read by the current tag reader, as its own are.
constexpr std::int64_t kMetadataVersion = 3;

struct TagField {
  std::string_view name;
  std::string_view update;
};

// Each editable field with its own statement: the name from the page only chooses among them and never
// becomes part of the SQL.
constexpr std::array<TagField, 10> kTagFields{{
    {"title", "UPDATE audio_metadata SET title=?1, indexed_at=?2 WHERE asset_id=?3"},
    {"artist", "UPDATE audio_metadata SET artist=?1, indexed_at=?2 WHERE asset_id=?3"},
    {"album", "UPDATE audio_metadata SET album=?1, indexed_at=?2 WHERE asset_id=?3"},
    {"album_artist", "UPDATE audio_metadata SET album_artist=?1, indexed_at=?2 WHERE asset_id=?3"},
    {"track", "UPDATE audio_metadata SET track=?1, indexed_at=?2 WHERE asset_id=?3"},
    {"disc", "UPDATE audio_metadata SET disc=?1, indexed_at=?2 WHERE asset_id=?3"},
    {"date", "UPDATE audio_metadata SET date=?1, indexed_at=?2 WHERE asset_id=?3"},
    {"genre", "UPDATE audio_metadata SET genre=?1, indexed_at=?2 WHERE asset_id=?3"},
    {"composer", "UPDATE audio_metadata SET composer=?1, indexed_at=?2 WHERE asset_id=?3"},
    {"comment", "UPDATE audio_metadata SET comment=?1, indexed_at=?2 WHERE asset_id=?3"},
}};

const TagField* tag_field(std::string_view name) {
  for (const auto& field : kTagFields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

const std::string& empty_tag_row_sql() {
  static const std::string sql =
      "INSERT OR IGNORE INTO audio_metadata(asset_id, indexed_at, metadata_version) SELECT id, ?1, ?2 FROM "
      "assets WHERE id=?3 AND lower(extension) IN " +
      extension_sql_list(MediaKind::Audio);
  return sql;
}

}  // namespace

Status set_audio_metadata(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                          const std::string& field, const std::string& value) {
  const TagField* tag = tag_field(field);
  if (!tag) return Error("Unbekanntes Audio-Tag-Feld");
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    db::Transaction transaction(*db, db::Transaction::Kind::Deferred);
    const std::int64_t now = now_timestamp();
    db::Statement add_row(*db, empty_tag_row_sql());
    db::Statement update(*db, tag->update);
    // The title is also the item's track-title sort key in the assets row.
    const bool sort_key = tag->name == "title";
    for (std::int64_t id : asset_ids) {
      add_row.reset();
      add_row.bind_all(now, kMetadataVersion, id);
      add_row.run();
      update.reset();
      update.bind_all(value, now, id);
      update.run();
      if (sort_key && db->changes() > 0) refresh_asset_sort_keys(*db, id);
    }
    transaction.commit();
    return Unit{};
  });
}

}  // namespace lumora::audio_analysis
