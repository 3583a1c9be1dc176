#include "catalog/schema.h"

#include <algorithm>
#include <vector>

#include "catalog/database.h"
#include "catalog/generated_image_info.h"
#include "catalog/upgrade.h"

namespace lumora {
namespace {

// Every table and the indexes that need no added column, in creation order, in three batches. IF NOT
// EXISTS keeps the data of existing files; columns later versions added are appended by the back-fill.
constexpr std::string_view kItemTables = R"sql(
CREATE TABLE IF NOT EXISTS roots (
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  last_scan_at INTEGER
);
CREATE TABLE IF NOT EXISTS catalog_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS catalog_folders (
  path TEXT PRIMARY KEY,
  created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS excluded_folders (
  path TEXT PRIMARY KEY,
  asset_count INTEGER NOT NULL,
  excluded_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS iphone_downloads (
  fingerprint TEXT PRIMARY KEY,
  filename TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  file_size INTEGER NOT NULL,
  downloaded_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS topaz_jobs (
  process_id TEXT PRIMARY KEY,
  source_asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  state TEXT NOT NULL,
  last_message TEXT NOT NULL,
  error TEXT,
  output_path TEXT,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS assets (
  id INTEGER PRIMARY KEY,
  asset_uuid TEXT UNIQUE,
  root_id INTEGER REFERENCES roots(id) ON DELETE SET NULL,
  path TEXT NOT NULL UNIQUE,
  filename TEXT NOT NULL,
  extension TEXT NOT NULL,
  file_size INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  width INTEGER,
  height INTEGER,
  thumb_path TEXT,
  thumbnail_version INTEGER NOT NULL DEFAULT 0,
  video_dimensions_version INTEGER NOT NULL DEFAULT 0,
  imported_at INTEGER NOT NULL,
  captured_at INTEGER,
  manual_captured_date TEXT,
  rating INTEGER NOT NULL DEFAULT 0,
  camera_make TEXT,
  camera_model TEXT,
  lens TEXT,
  iso TEXT,
  aperture TEXT,
  shutter TEXT,
  focal_length TEXT,
  gps_latitude REAL,
  gps_longitude REAL,
  gps_area TEXT,
  location_name TEXT,
  location_address TEXT,
  manual_location_name TEXT,
  ai_model TEXT,
  ai_prompt TEXT,
  keywords TEXT,
  metadata_indexed_at INTEGER,
  metadata_version INTEGER NOT NULL DEFAULT 0,
  trash_original_path TEXT
);
CREATE TABLE IF NOT EXISTS thumbnail_failures (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  fingerprint TEXT NOT NULL,
  error TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_assets_normalized_path ON assets(REPLACE(path, char(92), '/'));
CREATE INDEX IF NOT EXISTS idx_assets_filename ON assets(filename COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_assets_modified ON assets(modified_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS audio_metadata (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  artist TEXT,
  album TEXT,
  title TEXT,
  album_artist TEXT,
  track TEXT,
  disc TEXT,
  date TEXT,
  genre TEXT,
  composer TEXT,
  comment TEXT,
  duration TEXT,
  indexed_at INTEGER NOT NULL,
  metadata_version INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS audio_analysis (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  bpm REAL,
  tempo_confidence REAL,
  musical_key TEXT,
  musical_scale TEXT,
  key_strength REAL,
  danceability REAL,
  genre_labels TEXT,
  mood_labels TEXT,
  analyzed_at INTEGER,
  basic_analyzed_at INTEGER,
  genre_mood_analyzed_at INTEGER,
  engine_version TEXT,
  error TEXT
);
CREATE TABLE IF NOT EXISTS party_silence (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  leading_seconds REAL NOT NULL,
  trailing_seconds REAL NOT NULL,
  file_size INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  analyzer_version INTEGER NOT NULL,
  analyzed_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS audio_loudness (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  integrated_lufs REAL NOT NULL,
  true_peak_db REAL NOT NULL,
  gain_db REAL NOT NULL,
  file_size INTEGER NOT NULL,
  modified_at INTEGER NOT NULL,
  analyzer_version INTEGER NOT NULL,
  analyzed_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS location_cache (
  lat_key INTEGER NOT NULL,
  lon_key INTEGER NOT NULL,
  location_name TEXT,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (lat_key, lon_key)
);
CREATE TABLE IF NOT EXISTS manual_locations (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  pinned INTEGER NOT NULL DEFAULT 0,
  hidden INTEGER NOT NULL DEFAULT 0,
  use_count INTEGER NOT NULL DEFAULT 0,
  last_used_at INTEGER NOT NULL
);
)sql";

// Run again after the asset upgrades, for files whose asset_analysis predates its index.
constexpr std::string_view kAssetAnalysisTable = R"sql(
CREATE TABLE IF NOT EXISTS asset_analysis (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  visual_hash TEXT,
  perceptual_hash TEXT,
  color_signature TEXT,
  visual_hash_version INTEGER NOT NULL DEFAULT 0,
  visual_hash_indexed_at INTEGER,
  visual_hash_error TEXT,
  embedding_model TEXT,
  embedding_version INTEGER NOT NULL DEFAULT 0,
  embedding_path TEXT,
  embedding_indexed_at INTEGER,
  embedding_error TEXT,
  updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_asset_analysis_visual_hash ON asset_analysis(visual_hash_version, visual_hash);
)sql";

constexpr std::string_view kCollectionTables = R"sql(
CREATE TABLE IF NOT EXISTS nodes (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER REFERENCES nodes(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  UNIQUE (parent_id, name)
);
CREATE INDEX IF NOT EXISTS idx_nodes_parent ON nodes(parent_id, position, name);
CREATE UNIQUE INDEX IF NOT EXISTS idx_nodes_unique_name ON nodes(COALESCE(parent_id, -1), name COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS node_assets (
  node_id INTEGER NOT NULL REFERENCES nodes(id) ON DELETE CASCADE,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  added_at INTEGER NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (node_id, asset_id)
);
CREATE INDEX IF NOT EXISTS idx_node_assets_asset ON node_assets(asset_id);
CREATE TABLE IF NOT EXISTS folder_asset_order (
  folder_path TEXT NOT NULL,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY (folder_path, asset_id)
);
CREATE INDEX IF NOT EXISTS idx_folder_asset_order_position ON folder_asset_order(folder_path, position, asset_id);
CREATE TABLE IF NOT EXISTS crop_missing_masks (
  asset_id INTEGER PRIMARY KEY REFERENCES assets(id) ON DELETE CASCADE,
  mask_png BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS slideshow_projects (
  collection_id INTEGER PRIMARY KEY REFERENCES nodes(id) ON DELETE CASCADE,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  standzeit INTEGER NOT NULL DEFAULT 6000,
  blendendauer INTEGER NOT NULL DEFAULT 1000,
  scale_start REAL NOT NULL DEFAULT 1.08,
  scale_ende REAL NOT NULL DEFAULT 1.16,
  bewegung INTEGER NOT NULL DEFAULT 1,
  startbild INTEGER NOT NULL DEFAULT 300,
  blendzeit INTEGER NOT NULL DEFAULT 0,
  bild_loop INTEGER NOT NULL DEFAULT 0,
  audio_loop INTEGER NOT NULL DEFAULT 1,
  audio INTEGER NOT NULL DEFAULT 1,
  export_2400 INTEGER NOT NULL DEFAULT 1,
  export_path TEXT
);
CREATE TABLE IF NOT EXISTS slideshow_project_assets (
  collection_id INTEGER NOT NULL REFERENCES slideshow_projects(collection_id) ON DELETE CASCADE,
  asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  PRIMARY KEY (collection_id, asset_id)
);
CREATE INDEX IF NOT EXISTS idx_slideshow_project_assets_order ON slideshow_project_assets(collection_id, position, asset_id);
CREATE TABLE IF NOT EXISTS jobs (
  id INTEGER PRIMARY KEY,
  kind TEXT NOT NULL,
  state TEXT NOT NULL,
  root_path TEXT,
  processed INTEGER NOT NULL DEFAULT 0,
  total INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
)sql";

constexpr std::string_view kCreationBatch[] = {kItemTables, kAssetAnalysisTable, kCollectionTables};

// Indexes on columns that older files only have after the asset back-fill (the identity's uniqueness
// is settled by ensure_asset_identity_index).
constexpr std::string_view kAssetIdentityIndexes = R"sql(
CREATE INDEX IF NOT EXISTS idx_assets_natural_filename ON assets(trash_original_path, filename COLLATE NATURAL_FILENAME, id);
)sql";

// Indexes created once every column exists, after the collection positions. New indexes that features
// need go at the end of this list: new and old files both get them on open.
std::vector<std::string> late_indexes() {
  return {
      "CREATE INDEX IF NOT EXISTS idx_node_assets_order ON node_assets(node_id, position, asset_id)",
      "CREATE INDEX IF NOT EXISTS idx_assets_location ON assets(location_name COLLATE NOCASE)",
      "CREATE INDEX IF NOT EXISTS idx_assets_legacy_audio_tags ON assets(id) WHERE " +
          std::string(kLegacyAudioTagsCondition),
      "CREATE INDEX IF NOT EXISTS idx_assets_manual_location ON assets(manual_location_name) WHERE " +
          std::string(kManualLocationCondition),
      // The browser's sort orders: the trash test as equality prefix, then the order itself, so a first
      // page reads 200 index entries instead of sorting the catalogue.
      "CREATE INDEX IF NOT EXISTS idx_assets_order_modified ON assets(trash_original_path, modified_at, id)",
      "CREATE INDEX IF NOT EXISTS idx_assets_order_captured ON assets(trash_original_path, "
      "COALESCE(captured_at, "
      "modified_at), id)",
      "CREATE INDEX IF NOT EXISTS idx_assets_order_folder ON assets(trash_original_path, path COLLATE "
      "NOCASE, id)",
      "CREATE INDEX IF NOT EXISTS idx_assets_order_extension ON assets(trash_original_path, extension "
      "COLLATE NOCASE, "
      "filename COLLATE NOCASE, id)",
      "CREATE INDEX IF NOT EXISTS idx_assets_order_imported ON assets(trash_original_path, imported_at, id)",
      "CREATE INDEX IF NOT EXISTS idx_assets_order_rating ON assets(trash_original_path, rating, "
      "modified_at, id)",
      "CREATE INDEX IF NOT EXISTS idx_assets_order_format_size ON assets(trash_original_path, COALESCE(width "
      "* "
      "height, -1), id)",
      "CREATE INDEX IF NOT EXISTS idx_assets_order_file_size ON assets(trash_original_path, file_size, id)",
      "CREATE INDEX IF NOT EXISTS idx_assets_order_track_title ON assets(trash_original_path, "
      "COALESCE(track_title_sort, filename) COLLATE NOCASE, id)",
      "CREATE INDEX IF NOT EXISTS idx_assets_order_duration ON assets(trash_original_path, "
      "COALESCE(duration_sort, -1), id)",
      // Everything the status-line statistics sum, so they read this index in order instead of the
      // wide rows in the order of some other index.
      "CREATE INDEX IF NOT EXISTS idx_assets_stats ON assets(trash_original_path, file_size, duration_sort)",
      // The place tree groups the stored place texts of this index in its order, without reading rows.
      "CREATE INDEX IF NOT EXISTS idx_assets_places ON assets(trash_original_path, location_address, "
      "location_name)",
      // Deleting an item looks its dependent rows up by item in every table that cascades.
      "CREATE INDEX IF NOT EXISTS idx_folder_asset_order_asset ON folder_asset_order(asset_id)",
      "CREATE INDEX IF NOT EXISTS idx_slideshow_project_assets_asset ON slideshow_project_assets(asset_id)",
      "CREATE INDEX IF NOT EXISTS idx_topaz_jobs_source ON topaz_jobs(source_asset_id)",
  };
}

constexpr std::string_view kDropSearchTriggers =
    "DROP TRIGGER IF EXISTS assets_ai; DROP TRIGGER IF EXISTS assets_ad; DROP TRIGGER IF EXISTS assets_au;";

constexpr std::string_view kSearchIndexBatch = R"sql(
CREATE VIRTUAL TABLE IF NOT EXISTS asset_search USING fts5(
  filename, path, content='assets', content_rowid='id', tokenize='unicode61 remove_diacritics 2'
);
CREATE TRIGGER IF NOT EXISTS assets_ai AFTER INSERT ON assets BEGIN
  INSERT INTO asset_search(rowid, filename, path) VALUES (new.id, new.filename, new.path);
END;
CREATE TRIGGER IF NOT EXISTS assets_ad AFTER DELETE ON assets BEGIN
  INSERT INTO asset_search(asset_search, rowid, filename, path) VALUES ('delete', old.id, old.filename, old.path);
END;
DROP TRIGGER IF EXISTS assets_au;
CREATE TRIGGER assets_au AFTER UPDATE OF filename, path ON assets
WHEN old.filename IS NOT new.filename OR old.path IS NOT new.path BEGIN
  INSERT INTO asset_search(asset_search, rowid, filename, path) VALUES ('delete', old.id, old.filename, old.path);
  INSERT INTO asset_search(rowid, filename, path) VALUES (new.id, new.filename, new.path);
END;
)sql";

// Whether the path in `column` is the folder, "/" and the file name in `filename`, with no NUL in
// either: then every run without "/" of the path lies in the file name or in the folder. SQLite's
// length and substr stop at a NUL, instr does not, so a NUL can only make a path count as other.
std::string plain_path_sql(std::string_view column, std::string_view filename) {
  std::string c(column), f(filename);
  return "(" + f + "<>'' AND instr(" + f + ", '/')=0 AND instr(" + f + ", char(0))=0 AND instr(" + c +
         ", char(0))=0 AND substr(" + c + ", -length(" + f + ") - 1)='/' || " + f + ")";
}

// What the index holds beside the file name: nothing for a plain path, else the whole path. Plain SQL,
// so that any writer's triggers compute it alike.
std::string own_name_sql(std::string_view column, std::string_view filename) {
  return "CASE WHEN " + plain_path_sql(column, filename) + " THEN NULL ELSE " + std::string(column) + " END";
}

// Which items hold each run of three characters of their file name, case-folded, so a name search
// finds its candidates without reading every row; the runs of a path's folders are looked for in the
// folders' own index (folder_name_trigrams), so a move, which keeps each name, leaves this index alone:
// an update that leaves both paths plain (see plain_path_sql) with the same file name touches nothing.
// Beside the file name stands the whole path where it is not plain, which is rare. Without positions
// (detail=none) and without a copy of the texts, it only narrows: the search still tests each candidate
// itself. Its triggers stay through the upgrade steps (none writes names or paths) and are made only where
// missing, so an open of a current file changes no schema. The index of names and whole paths of earlier
// versions goes.
std::string substring_index_batch() {
  std::string old_name = own_name_sql("old.path", "old.filename");
  std::string new_name = own_name_sql("new.path", "new.filename");
  std::string remove_old =
      "  INSERT INTO asset_file_name_trigrams(asset_file_name_trigrams, rowid, filename, name)\n"
      "  VALUES ('delete', old.id, old.filename, " +
      old_name + ");\n";
  std::string add_new =
      "  INSERT INTO asset_file_name_trigrams(rowid, filename, name)\n"
      "  VALUES (new.id, new.filename, " +
      new_name + ");\n";
  return R"sql(
DROP TRIGGER IF EXISTS assets_trigram_ai;
DROP TRIGGER IF EXISTS assets_trigram_ad;
DROP TRIGGER IF EXISTS assets_trigram_au;
DROP TABLE IF EXISTS asset_name_trigrams;
CREATE VIRTUAL TABLE IF NOT EXISTS asset_file_name_trigrams USING fts5(
  filename, name, content='', tokenize='trigram', detail=none
);
CREATE TRIGGER IF NOT EXISTS assets_name_trigram_ai AFTER INSERT ON assets BEGIN
)sql" + add_new +
         R"sql(END;
CREATE TRIGGER IF NOT EXISTS assets_name_trigram_ad AFTER DELETE ON assets BEGIN
)sql" + remove_old +
         R"sql(END;
CREATE TRIGGER IF NOT EXISTS assets_name_trigram_au AFTER UPDATE OF filename, path ON assets
WHEN (old.filename IS new.filename AND )sql" +
         plain_path_sql("old.path", "old.filename") + " AND " + plain_path_sql("new.path", "new.filename") +
         ") IS NOT 1 BEGIN\n" + remove_old + add_new + "END;\n";
}

// The folder an item lies in, as the folder tree counts it (everything before the last "/" once
// trailing ones are dropped, "/" for a name at the top, NULL without a "/"), in SQLite's own SQL so
// that any client may write the items. Where the path ends in "/" and the file name (no NUL, no "/")
// the folder is cut off byte for byte; other paths, which only hand-made rows have, are cut at their
// last "/" character by character.
std::string item_folder_sql(std::string_view column, std::string_view filename) {
  const std::string c(column), f(filename);
  const std::string bytes = "CAST(" + c + " AS BLOB)", name_bytes = "CAST(" + f + " AS BLOB)";
  const std::string kept = "length(" + bytes + ") - length(" + name_bytes + ") - 1";
  const std::string plain = f + "<>'' AND instr(" + f + ", '/')=0 AND instr(" + f +
                            ", char(0))=0 AND instr(" + c + ", char(0))=0 AND length(" + bytes + ")>length(" +
                            name_bytes + ") AND substr(" + bytes + ", -length(" + name_bytes +
                            ") - 1)=CAST('/' || " + f + " AS BLOB)";
  const std::string trimmed = "rtrim(" + c + ", '/')";
  const std::string up_to_slash = "rtrim(" + trimmed + ", replace(" + trimmed + ", '/', ''))";
  return "(CASE WHEN " + plain + " THEN (CASE WHEN " + kept + "=0 THEN '/' ELSE CAST(substr(" + bytes +
         ", 1, " + kept + ") AS TEXT) END) WHEN instr(" + trimmed + ", '/')=0 THEN NULL WHEN length(" +
         up_to_slash + ")=1 THEN '/' ELSE substr(" + up_to_slash + ", 1, length(" + up_to_slash +
         ") - 1) END)";
}

// How many items (not in the trash) each folder holds directly, kept by triggers so that any writer
// keeps it current: the folder tree reads one row per folder instead of every item's path. A folder
// whose last item goes loses its row.
std::string folder_counts_batch() {
  const std::string old_folder = item_folder_sql("old.path", "old.filename");
  const std::string new_folder = item_folder_sql("new.path", "new.filename");
  return R"sql(
CREATE TABLE IF NOT EXISTS folder_asset_counts (
  folder TEXT PRIMARY KEY NOT NULL,
  assets INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TRIGGER IF NOT EXISTS assets_folder_count_ai AFTER INSERT ON assets
WHEN new.trash_original_path IS NULL AND )sql" +
         new_folder + R"sql( IS NOT NULL BEGIN
  INSERT INTO folder_asset_counts(folder, assets) VALUES ()sql" +
         new_folder + R"sql(, 1)
  ON CONFLICT(folder) DO UPDATE SET assets=assets+1;
END;
CREATE TRIGGER IF NOT EXISTS assets_folder_count_ad AFTER DELETE ON assets
WHEN old.trash_original_path IS NULL BEGIN
  UPDATE folder_asset_counts SET assets=assets-1 WHERE folder=)sql" +
         old_folder + R"sql(;
  DELETE FROM folder_asset_counts WHERE folder=)sql" +
         old_folder + R"sql( AND assets<=0;
END;
CREATE TRIGGER IF NOT EXISTS assets_folder_count_au AFTER UPDATE OF path, filename, trash_original_path ON assets
WHEN old.path IS NOT new.path OR old.filename IS NOT new.filename OR
  (old.trash_original_path IS NULL)<>(new.trash_original_path IS NULL) BEGIN
  UPDATE folder_asset_counts SET assets=assets-1
  WHERE old.trash_original_path IS NULL AND folder=)sql" +
         old_folder + R"sql(;
  DELETE FROM folder_asset_counts
  WHERE old.trash_original_path IS NULL AND folder=)sql" +
         old_folder + R"sql( AND assets<=0;
  INSERT INTO folder_asset_counts(folder, assets) SELECT )sql" +
         new_folder + R"sql(, 1
  WHERE new.trash_original_path IS NULL AND )sql" +
         new_folder + R"sql( IS NOT NULL
  ON CONFLICT(folder) DO UPDATE SET assets=assets+1;
END;
)sql";
}

// The folders' paths as the name search looks for runs of three characters in them: one row per
// folder the counts hold, kept by triggers on the counts, which change only where a folder gains its
// first item or loses its last. A move of many items between two folders writes at most two rows.
constexpr std::string_view kFolderNamesBatch = R"sql(
CREATE TABLE IF NOT EXISTS folder_names (
  id INTEGER PRIMARY KEY,
  folder TEXT NOT NULL UNIQUE
);
CREATE VIRTUAL TABLE IF NOT EXISTS folder_name_trigrams USING fts5(
  folder, content='folder_names', content_rowid='id', tokenize='trigram', detail=none
);
CREATE TRIGGER IF NOT EXISTS folder_names_ai AFTER INSERT ON folder_names BEGIN
  INSERT INTO folder_name_trigrams(rowid, folder) VALUES (new.id, new.folder);
END;
CREATE TRIGGER IF NOT EXISTS folder_names_ad AFTER DELETE ON folder_names BEGIN
  INSERT INTO folder_name_trigrams(folder_name_trigrams, rowid, folder) VALUES ('delete', old.id, old.folder);
END;
CREATE TRIGGER IF NOT EXISTS folder_counts_name_ai AFTER INSERT ON folder_asset_counts BEGIN
  INSERT OR IGNORE INTO folder_names(folder) VALUES (new.folder);
END;
CREATE TRIGGER IF NOT EXISTS folder_counts_name_ad AFTER DELETE ON folder_asset_counts BEGIN
  DELETE FROM folder_names WHERE folder=old.folder;
END;
)sql";

// --- the search-index probe ---------------------------------------------------------------------

fts5_api* fts5_api_of(db::Connection& db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db.handle(), "SELECT fts5(?1)", -1, &raw, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(raw, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(raw);
  }
  sqlite3_finalize(raw);
  return api;
}

// The first token the index's own tokenizer makes of `text`, as it stands in the text; absent when
// the text has none (a name of only punctuation) or the tokenizer is unavailable. Asking the tokenizer
// itself keeps the probe in step with what the index really holds.
std::optional<std::string> first_token(fts5_api* api, std::string_view text) {
  if (!api || text.empty()) return std::nullopt;
  void* user_data = nullptr;
  fts5_tokenizer tokenizer{};
  if (api->xFindTokenizer(api, "unicode61", &user_data, &tokenizer) != SQLITE_OK) return std::nullopt;
  const char* args[] = {"remove_diacritics", "2"};
  Fts5Tokenizer* instance = nullptr;
  if (tokenizer.xCreate(user_data, args, 2, &instance) != SQLITE_OK) return std::nullopt;
  struct Found {
    std::string_view text;
    std::optional<std::string> token;
  } found{text, std::nullopt};
  auto on_token = [](void* ctx, int, const char*, int, int start, int end) -> int {
    auto* f = static_cast<Found*>(ctx);
    f->token =
        std::string(f->text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    return SQLITE_DONE;  // the first token is all we need
  };
  tokenizer.xTokenize(instance, &found, FTS5_TOKENIZE_DOCUMENT, text.data(), static_cast<int>(text.size()),
                      on_token);
  tokenizer.xDelete(instance);
  if (found.token) std::erase(*found.token, '"');
  if (found.token && found.token->empty()) return std::nullopt;
  return found.token;
}

// True when the index holds the item: the first token of its name (or, for a name without letters or
// digits, of its path) matches it; an item without any token must at least have its document entry.
// Every answer is the same on the next open, so an intact index is never rebuilt. Any failure counts
// as not held.
bool search_index_holds(db::Connection& db, std::int64_t id, std::string_view filename,
                        std::string_view path) {
  try {
    fts5_api* api = fts5_api_of(db);
    std::optional<std::string> word = first_token(api, filename);
    if (!word) word = first_token(api, path);
    if (word) {
      // The exact token, not a prefix: a prefix query merges the lists of every matching term, which
      // costs a read of the whole list on large catalogues, while a single term seeks to the rowid.
      std::string expression = "\"" + *word + "\"";
      return db::query_int(db, "SELECT COUNT(*) FROM asset_search WHERE asset_search MATCH ?1 AND rowid=?2",
                           expression, id)
                 .value_or(0) >= 1;
    }
    return db::query_int(db, "SELECT COUNT(*) FROM asset_search_docsize WHERE id=?1", id).value_or(0) >= 1;
  } catch (const Error&) {
    return false;
  }
}

void create_late_indexes(db::Connection& db) {
  for (const auto& sql : late_indexes()) db.exec(sql);
}

}  // namespace

void create_asset_search_index(db::Connection& db) { db.exec(kSearchIndexBatch); }

bool ensure_substring_index(db::Connection& db) {
  bool existed = db::table_exists(db, "asset_file_name_trigrams");
  db.exec(substring_index_batch());
  // A file from before the index, or one whose index was emptied or never kept for its newest items,
  // is filled from the items. The first and the last item each have their entry in an intact index.
  bool intact = existed;
  if (intact) {
    // Two statements: SQLite finds a lone MIN or MAX in the key's order but reads the whole table for
    // both at once.
    for (std::string_view end : {"SELECT MIN(id) FROM assets", "SELECT MAX(id) FROM assets"}) {
      auto id = db::query_int(db, end);
      if (!id) break;
      intact = intact &&
               db::query_int(db, "SELECT COUNT(*) FROM asset_file_name_trigrams_docsize WHERE id=?1", *id)
                       .value_or(0) == 1;
    }
  }
  if (intact || !db::query_int(db, "SELECT 1 FROM assets LIMIT 1")) return false;
  refill_substring_index(db);
  return true;
}

void refill_substring_index(db::Connection& db) {
  db.exec(
      "INSERT INTO asset_file_name_trigrams(asset_file_name_trigrams) VALUES('delete-all'); INSERT INTO "
      "asset_file_name_trigrams(rowid, filename, name) SELECT id, filename, " +
      own_name_sql("path", "filename") + " FROM assets");
}

void refill_folder_asset_counts(db::Connection& db) {
  // The folders' names are made anew from the counts, not taken apart from what the file held.
  db.exec("DROP TABLE IF EXISTS folder_name_trigrams; DROP TABLE IF EXISTS folder_names");
  db.exec(kFolderNamesBatch);
  db.exec(
      "DELETE FROM folder_asset_counts; INSERT INTO folder_asset_counts(folder, assets) SELECT folder, "
      "COUNT(*) FROM (SELECT " +
      item_folder_sql("path", "filename") +
      " AS folder FROM assets WHERE trash_original_path IS NULL) WHERE folder IS NOT NULL GROUP BY folder");
}

bool ensure_folder_asset_counts(db::Connection& db) {
  // Made and filled in one transaction (the caller's, where it has one): a table that exists was
  // filled, and while its three triggers stand they have kept it. Without one of them items may have
  // changed unseen.
  std::optional<db::Transaction> tx;
  if (sqlite3_get_autocommit(db.handle())) tx.emplace(db, db::Transaction::Kind::Immediate);
  // Earlier files computed the folder with a function of this program, which no other client has:
  // their counting triggers are made again in plain SQL, and the counts with them.
  const bool own_function =
      db::query_int(
          db,
          "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name IN ('assets_folder_count_ai', "
          "'assets_folder_count_ad', 'assets_folder_count_au') AND instr(sql, 'folder_of(')>0")
          .value_or(0) > 0;
  if (own_function) {
    db.exec(
        "DROP TRIGGER IF EXISTS assets_folder_count_ai; DROP TRIGGER IF EXISTS assets_folder_count_ad; DROP "
        "TRIGGER IF EXISTS assets_folder_count_au");
  }
  bool kept = !own_function && db::table_exists(db, "folder_asset_counts") &&
              db::table_exists(db, "folder_names") &&
              db::query_int(db,
                            "SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name IN "
                            "('assets_folder_count_ai', 'assets_folder_count_ad', 'assets_folder_count_au', "
                            "'folder_names_ai', 'folder_names_ad', 'folder_counts_name_ai', "
                            "'folder_counts_name_ad')")
                      .value_or(0) == 7;
  db.exec(folder_counts_batch());
  db.exec(kFolderNamesBatch);
  if (!kept) refill_folder_asset_counts(db);
  if (tx) tx->commit();
  return !kept;
}

bool repair_asset_search_index(db::Connection& db) {
  db::Statement first(db, "SELECT id, filename, path FROM assets ORDER BY id LIMIT 1");
  if (!first.step()) return false;
  std::int64_t id = first.int64(0);
  std::string filename = first.text(1);
  std::string path = first.text(2);
  first.reset();
  if (search_index_holds(db, id, filename, path)) return false;
  db.exec("INSERT INTO asset_search(asset_search) VALUES('rebuild')");
  return true;
}

void ensure_catalog_schema(db::Connection& db) {
  db.exec("PRAGMA journal_mode=WAL;");
  for (std::string_view batch : kCreationBatch) db.exec(batch);
  add_missing_columns(db, "roots", root_added_columns());
  add_missing_columns(db, "slideshow_projects", slideshow_project_added_columns());
  // The search triggers are re-created at the end; no step in between inserts items or renames them.
  db.exec(kDropSearchTriggers);
  add_missing_columns(db, "audio_analysis", audio_analysis_added_columns());
  fill_basic_analysis_times(db);
  add_missing_columns(db, "assets", asset_added_columns());
  fill_asset_identities(db);
  ensure_asset_identity_index(db);
  db.exec(kAssetIdentityIndexes);
  retry_video_dimensions_once(db);
  copy_legacy_audio_tags(db);
  fill_audio_sort_keys_once(db);
  db.exec(kAssetAnalysisTable);
  add_missing_columns(db, "asset_analysis", asset_analysis_added_columns());
  add_collection_positions(db);
  create_late_indexes(db);
  repair_coarse_locations_once(db);
  seed_manual_locations(db);
  merge_manual_locations_once(db);
  migrate_generated_image_info(db);
  ensure_catalog_identity(db);
  create_asset_search_index(db);
  repair_asset_search_index(db);
  ensure_substring_index(db);
  ensure_folder_asset_counts(db);
  drop_stale_cover_failures(db);
  remove_dot_file_assets(db);
}

Status ensure_catalog_schema(std::string_view path) {
  auto db = open_database(path);
  if (!db) return db.error();
  return catch_error([&] {
    ensure_catalog_schema(*db);
    return Unit{};
  });
}

std::string dump_catalog_schema(db::Connection& db) {
  std::string out = "# schema objects in creation order\n";
  std::vector<std::string> tables;
  {
    db::Statement s(db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid");
    while (s.step()) {
      out += s.text(0) + " " + s.text(1) + " on " + s.text(2) + "\n";
      if (!s.is_null(3)) out += s.text(3) + "\n";
      if (s.text(0) == "table") tables.push_back(s.text(1));
    }
  }
  out += "\n# columns: cid name type notnull default pk hidden\n";
  for (const auto& table : tables) {
    out += table + "\n";
    db::Statement s(
        db, "SELECT cid, name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1)");
    s.bind(1, table);
    while (s.step()) {
      out += "  " + s.text(0) + " " + s.text(1) + " " + (s.text(2).empty() ? "-" : s.text(2)) + " " +
             s.text(3) + " " + (s.is_null(4) ? "-" : s.text(4)) + " " + s.text(5) + " " + s.text(6) + "\n";
    }
  }
  out += "\n# catalog_meta\n";
  db::Statement s(db, "SELECT key, value FROM catalog_meta ORDER BY key");
  while (s.step()) {
    std::string key = s.text(0), value = s.text(1);
    // The cache id is random; its form is what a layout fixes.
    if (key == "cache_id") {
      value = value.size() == 44 && value.rfind("catalog-", 0) == 0 ? "catalog-<uuid>"
                                                                    : "<unexpected: " + value + ">";
    }
    out += key + "=" + value + "\n";
  }
  out += "\n# journal_mode=" + db::query_text(db, "PRAGMA journal_mode").value_or("") + "\n";
  return out;
}

}  // namespace lumora
