#include "catalog/upgrade.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "catalog/asset_sort_keys.h"
#include "catalog/catalog_meta.h"
#include "core/uuid.h"

namespace lumora {
namespace {

constexpr ColumnDefinition kSlideshowProjectColumns[] = {
    {"standzeit", "INTEGER NOT NULL DEFAULT 6000"}, {"blendendauer", "INTEGER NOT NULL DEFAULT 1000"},
    {"scale_start", "REAL NOT NULL DEFAULT 1.08"},  {"scale_ende", "REAL NOT NULL DEFAULT 1.16"},
    {"bewegung", "INTEGER NOT NULL DEFAULT 1"},     {"startbild", "INTEGER NOT NULL DEFAULT 300"},
    {"blendzeit", "INTEGER NOT NULL DEFAULT 0"},    {"bild_loop", "INTEGER NOT NULL DEFAULT 0"},
    {"audio_loop", "INTEGER NOT NULL DEFAULT 1"},   {"audio", "INTEGER NOT NULL DEFAULT 1"},
    {"export_2400", "INTEGER NOT NULL DEFAULT 1"},  {"export_path", "TEXT"},
};

// An output folder made a root only because an edit wrote there (not chosen by the user as a source):
// the page may load what was written into it, not everything below it.
constexpr ColumnDefinition kRootColumns[] = {
    {"output_folder", "INTEGER NOT NULL DEFAULT 0"},
};

constexpr ColumnDefinition kAudioAnalysisColumns[] = {
    {"danceability", "REAL"},
    {"genre_labels", "TEXT"},
    {"mood_labels", "TEXT"},
    {"basic_analyzed_at", "INTEGER"},
    {"genre_mood_analyzed_at", "INTEGER"},
};

constexpr ColumnDefinition kAssetColumns[] = {
    {"captured_at", "INTEGER"},
    {"manual_captured_date", "TEXT"},
    {"crop_zoom", "REAL"},
    {"crop_offset_x", "REAL"},
    {"crop_offset_y", "REAL"},
    {"crop_rotation", "REAL"},
    {"asset_uuid", "TEXT"},
    {"width", "INTEGER"},
    {"height", "INTEGER"},
    {"thumb_path", "TEXT"},
    {"rating", "INTEGER NOT NULL DEFAULT 0"},
    {"camera_make", "TEXT"},
    {"camera_model", "TEXT"},
    {"lens", "TEXT"},
    {"iso", "TEXT"},
    {"aperture", "TEXT"},
    {"shutter", "TEXT"},
    {"focal_length", "TEXT"},
    {"gps_latitude", "REAL"},
    {"gps_longitude", "REAL"},
    {"gps_area", "TEXT"},
    {"location_name", "TEXT"},
    {"location_address", "TEXT"},
    {"manual_location_name", "TEXT"},
    {"ai_model", "TEXT"},
    {"ai_prompt", "TEXT"},
    {"panorama_sources", "TEXT"},
    {"keywords", "TEXT"},
    {"metadata_indexed_at", "INTEGER"},
    {"metadata_version", "INTEGER NOT NULL DEFAULT 0"},
    {"thumbnail_version", "INTEGER NOT NULL DEFAULT 0"},
    {"video_dimensions_version", "INTEGER NOT NULL DEFAULT 0"},
    {"video_codec", "TEXT"},
    {"video_container", "TEXT"},
    {"video_codec_indexed_at", "INTEGER"},
    {"video_metadata_checked_at", "INTEGER"},
    {"trash_original_path", "TEXT"},
    {"track_title_sort", "TEXT"},
    {"duration_sort", "INTEGER"},
};

constexpr ColumnDefinition kAssetAnalysisColumns[] = {
    {"perceptual_hash", "TEXT"},
    {"color_signature", "TEXT"},
};

std::set<std::string> column_names(db::Connection& db, std::string_view table) {
  std::set<std::string> names;
  db::Statement s(db, "SELECT name FROM pragma_table_info(?1)");
  s.bind(1, table);
  while (s.step()) {
    if (!s.is_null(0)) names.insert(s.text(0));
  }
  return names;
}

bool flag_is_set(db::Connection& db, std::string_view key) { return catalog_meta_value(db, key).has_value(); }

void write_flag(db::Connection& db, std::string_view key) { set_catalog_meta(db, key, std::string("1")); }

}  // namespace

void add_missing_columns(db::Connection& db, std::string_view table,
                         std::span<const ColumnDefinition> columns) {
  std::set<std::string> present = column_names(db, table);
  for (const auto& column : columns) {
    if (present.count(std::string(column.name))) continue;
    // Names and declarations are our own constants, never outside text.
    db.exec("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column.name) + " " +
            std::string(column.declaration));
    present.insert(std::string(column.name));
  }
}

std::span<const ColumnDefinition> root_added_columns() { return kRootColumns; }
std::span<const ColumnDefinition> slideshow_project_added_columns() { return kSlideshowProjectColumns; }
std::span<const ColumnDefinition> audio_analysis_added_columns() { return kAudioAnalysisColumns; }
std::span<const ColumnDefinition> asset_added_columns() { return kAssetColumns; }
std::span<const ColumnDefinition> asset_analysis_added_columns() { return kAssetAnalysisColumns; }

void fill_basic_analysis_times(db::Connection& db) {
  db.exec(
      "UPDATE audio_analysis SET basic_analyzed_at=analyzed_at "
      "WHERE basic_analyzed_at IS NULL AND (bpm IS NOT NULL OR musical_key IS NOT NULL)");
}

namespace {

// A larger page cache while a step rewrites a large part of the assets table: with the connection's
// small cache the rows would spill into the journal halfway through a transaction and be written again
// at its commit. The connection's own setting is put back afterwards.
class CacheForRewrite {
 public:
  explicit CacheForRewrite(db::Connection& db)
      : db_(db), before_(db::query_int(db, "PRAGMA cache_size").value_or(-2000)) {
    db_.exec("PRAGMA cache_size=-262144");
  }
  CacheForRewrite(const CacheForRewrite&) = delete;
  CacheForRewrite& operator=(const CacheForRewrite&) = delete;
  ~CacheForRewrite() {
    try {
      db_.exec("PRAGMA cache_size=" + std::to_string(before_));
    } catch (const Error&) {
      // the next connection starts with its own setting anyway
    }
  }

 private:
  db::Connection& db_;
  std::int64_t before_;
};

// The identities of one fill: `ids` ascending, `identities[i]` for `ids[i]`.
struct GivenIdentities {
  const std::vector<std::int64_t>& ids;
  const std::vector<UuidBytes>& identities;
};

// SQL function given_identity(id): the identity the fill drew for the item. An item that was not in
// the list read before the fill gets one of its own.
void given_identity(sqlite3_context* context, int, sqlite3_value** args) {
  const auto& given = *static_cast<const GivenIdentities*>(sqlite3_user_data(context));
  std::int64_t id = sqlite3_value_int64(args[0]);
  auto at = std::lower_bound(given.ids.begin(), given.ids.end(), id);
  std::string text = at != given.ids.end() && *at == id
                         ? uuid_text(given.identities[static_cast<std::size_t>(at - given.ids.begin())])
                         : new_uuid_string();
  sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Byte order, as the texts sort; two word compares instead of a library call per comparison.
bool identity_before(const UuidBytes& a, const UuidBytes& b) {
  std::uint64_t a_high, b_high, a_low, b_low;
  std::memcpy(&a_high, a.data(), 8);
  std::memcpy(&b_high, b.data(), 8);
  if (a_high != b_high) return __builtin_bswap64(a_high) < __builtin_bswap64(b_high);
  std::memcpy(&a_low, a.data() + 8, 8);
  std::memcpy(&b_low, b.data() + 8, 8);
  return __builtin_bswap64(a_low) < __builtin_bswap64(b_low);
}

}  // namespace

void fill_asset_identities(db::Connection& db) {
  constexpr std::string_view kWithout = "FROM assets WHERE asset_uuid IS NULL OR asset_uuid=''";
  // Every open asks; a current file answers from the identity index at once.
  if (!db::query_int(db, "SELECT 1 " + std::string(kWithout) + " LIMIT 1")) return;
  // Set before the ids are read, so the pages that read loads are still there when the chunks rewrite
  // them.
  CacheForRewrite cache(db);
  std::vector<std::int64_t> ids;
  {
    db::Statement s(db, "SELECT id " + std::string(kWithout) + " ORDER BY id");
    while (s.step()) ids.push_back(s.int64(0));
  }
  if (ids.empty()) return;
  // Identities handed out in ascending order of the ids: a unique index on the column then grows at
  // its end instead of at random places, which would write most of its pages to the journal again
  // for every chunk.
  std::vector<UuidBytes> identities = new_uuid_bytes(ids.size());
  std::sort(identities.begin(), identities.end(), identity_before);
  GivenIdentities given{ids, identities};
  // One statement and one commit per chunk of ids, the rows walked in table order: an interruption
  // keeps every chunk already committed. The function only lives for the fill, since it points into
  // this frame.
  sqlite3* handle = db.handle();
  if (sqlite3_create_function_v2(handle, "given_identity", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, &given,
                                 given_identity, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw Error(sqlite3_errmsg(handle));
  }
  struct Unregister {
    sqlite3* handle;
    ~Unregister() {
      sqlite3_create_function_v2(handle, "given_identity", 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr,
                                 nullptr);
    }
  } unregister{handle};
  constexpr std::size_t kChunk = 50000;
  // The condition is kept out of any index on the column: a unique column's index holds every
  // empty identity, and walking it for each chunk would visit all of them every time.
  db::Statement update(db,
                       "UPDATE assets SET asset_uuid=given_identity(id) "
                       "WHERE id BETWEEN ?1 AND ?2 AND COALESCE(asset_uuid, '')=''");
  for (std::size_t start = 0; start < ids.size(); start += kChunk) {
    std::size_t last = std::min(ids.size(), start + kChunk) - 1;
    db::Transaction tx(db);
    update.bind(1, ids[start]).bind(2, ids[last]);
    update.run();
    update.reset();
    tx.commit();
  }
}

void ensure_asset_identity_index(db::Connection& db) {
  // The constraint's index: made for the column's UNIQUE (origin 'u'), whole, on that column alone.
  bool constrained =
      db::query_int(
          db,
          "SELECT COUNT(*) FROM pragma_index_list('assets') l WHERE l.origin='u' AND l.\"unique\"=1 "
          "AND l.partial=0 AND (SELECT COUNT(*) FROM pragma_index_info(l.name))=1 "
          "AND (SELECT lower(name) FROM pragma_index_info(l.name))='asset_uuid'")
          .value_or(0) > 0;
  db.exec(constrained ? "DROP INDEX IF EXISTS idx_assets_uuid"
                      : "CREATE UNIQUE INDEX IF NOT EXISTS idx_assets_uuid ON assets(asset_uuid)");
}

void retry_video_dimensions_once(db::Connection& db) {
  if (flag_is_set(db, kVideoDimensionsRetryFlag)) return;
  db::Transaction tx(db);
  db.exec(std::string("UPDATE assets SET video_metadata_checked_at=NULL WHERE video_dimensions_version=0 "
                      "AND video_metadata_checked_at IS NOT NULL AND lower(extension) IN ") +
          extension_sql_list(MediaKind::Video));
  db::execute(db, "INSERT OR IGNORE INTO catalog_meta(key, value) VALUES(?1, '1')",
              kVideoDimensionsRetryFlag);
  tx.commit();
}

namespace {

// Both sort keys from the joined tags, for the items `condition` selects (all with tags when empty).
// For all of them the tags are walked in id order, so the rows are rewritten in table order: the plan
// otherwise walks the items in the order of some index and rewrites the table at random.
void fill_sort_keys_from_tags(db::Connection& db, std::string_view condition) {
  db.exec("UPDATE assets SET track_title_sort=NULLIF(am.title, ''), duration_sort=" +
          duration_seconds_sql("am.duration") +
          (condition.empty()
               ? " FROM (SELECT asset_id, title, duration FROM audio_metadata ORDER BY asset_id) AS am "
                 "WHERE am.asset_id=assets.id"
               : " FROM audio_metadata am WHERE am.asset_id=assets.id AND " + std::string(condition)));
}

}  // namespace

void copy_legacy_audio_tags(db::Connection& db) {
  db.exec(
      "INSERT OR IGNORE INTO audio_metadata(asset_id, artist, album, title, duration, indexed_at, "
      "metadata_version) SELECT id, camera_make, camera_model, lens, shutter, "
      "COALESCE(metadata_indexed_at, imported_at), 2 FROM assets WHERE " +
      std::string(kLegacyAudioTagsCondition));
  // The copied tags order the browser like tags written by a probe; the condition's partial index
  // keeps this to the few legacy items.
  if (db.changes() > 0) fill_sort_keys_from_tags(db, kLegacyAudioTagsCondition);
}

void fill_audio_sort_keys_once(db::Connection& db) {
  if (flag_is_set(db, kAudioSortKeysFlag)) return;
  CacheForRewrite cache(db);
  db::Transaction tx(db);
  fill_sort_keys_from_tags(db, "");
  write_flag(db, kAudioSortKeysFlag);
  tx.commit();
}

void add_collection_positions(db::Connection& db) {
  if (column_names(db, "node_assets").count("position")) return;
  db::Transaction tx(db);
  db.exec(
      "ALTER TABLE node_assets ADD COLUMN position INTEGER NOT NULL DEFAULT 0;"
      "UPDATE node_assets SET position=numbered.position FROM ("
      "  SELECT node_id, asset_id,"
      "         ROW_NUMBER() OVER (PARTITION BY node_id ORDER BY added_at, asset_id) - 1 AS position"
      "  FROM node_assets) AS numbered "
      "WHERE node_assets.node_id=numbered.node_id AND node_assets.asset_id=numbered.asset_id;");
  tx.commit();
}

void repair_coarse_locations_once(db::Connection& db) {
  if (flag_is_set(db, kCoarseLocationFlag)) return;
  db.exec(
      "UPDATE assets SET location_name=cache.location_name FROM location_cache AS cache "
      "WHERE assets.gps_latitude IS NOT NULL AND assets.gps_longitude IS NOT NULL "
      "AND cache.lat_key=CAST(round(assets.gps_latitude * 1000.0) AS INTEGER) "
      "AND cache.lon_key=CAST(round(assets.gps_longitude * 1000.0) AS INTEGER) "
      "AND trim(COALESCE(cache.location_name, ''))<>'' "
      "AND cache.location_name IS NOT assets.location_name");
  // Written after the repair on purpose: repeating the repair after a failure in between is harmless.
  write_flag(db, kCoarseLocationFlag);
}

void seed_manual_locations(db::Connection& db) {
  db.exec(
      "INSERT OR IGNORE INTO manual_locations(name, use_count, last_used_at) "
      "SELECT trim(manual_location_name), COUNT(*), MAX(modified_at) FROM assets WHERE " +
      std::string(kManualLocationCondition) + " GROUP BY trim(manual_location_name) COLLATE NOCASE");
}

void merge_manual_locations_once(db::Connection& db) {
  if (flag_is_set(db, kAddressMergeFlag)) return;
  db::Transaction tx(db);
  db.exec(
      "UPDATE assets SET location_address=trim(manual_location_name) "
      "WHERE trim(COALESCE(location_address, ''))='' AND trim(COALESCE(manual_location_name, ''))<>'';"
      "UPDATE assets SET manual_location_name=NULL WHERE trim(COALESCE(manual_location_name, ''))<>'';");
  db::execute(db,
              "INSERT INTO catalog_meta(key, value) VALUES(?1, '1') "
              "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
              kAddressMergeFlag);
  tx.commit();
}

void ensure_catalog_identity(db::Connection& db) {
  db::execute(db, "INSERT OR IGNORE INTO catalog_meta(key, value) VALUES('name', ?1)", kDefaultCatalogName);
  // A present cache id stays, even an empty one: its folder may already hold the thumbnails.
  if (!catalog_meta_value(db, "cache_id")) set_catalog_meta(db, "cache_id", new_catalog_cache_id());
}

std::int64_t drop_stale_cover_failures(db::Connection& db) {
  // Correlated, so the few failure rows drive the statement instead of a scan of every item.
  db::execute(db,
              std::string("DELETE FROM thumbnail_failures WHERE error=?1 AND EXISTS (SELECT 1 FROM assets "
                          "WHERE assets.id=thumbnail_failures.asset_id AND lower(assets.extension) IN ") +
                  extension_sql_list(MediaKind::Audio) + ")",
              kNoEmbeddedCoverError);
  return db.changes();
}

std::int64_t remove_dot_file_assets(db::Connection& db) {
  // The range lets the NOCASE file-name index find the names that begin with a dot (every other byte
  // sorts outside it); GLOB keeps the rule exact.
  db.exec(
      "DELETE FROM assets WHERE filename COLLATE NOCASE >= '.' AND filename COLLATE NOCASE < '/' "
      "AND filename GLOB '.*'");
  return db.changes();
}

}  // namespace lumora
