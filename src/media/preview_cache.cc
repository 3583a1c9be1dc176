/*
 * Serves previews and thumbnails as JPEG data URLs and names the cached files behind them.
 * create_preview_data renders a missing preview on the spot, while thumbnail_data only reads what
 * is stored and otherwise leaves a wish for the thumbnail job. Preview names combine the asset's
 * cache key with its modification time, so a changed source leads to a new file name. Deletion
 * hands over the same key, so both sides have to take it from asset_cache_key.
 */
#include "media/preview_cache.h"

#include <filesystem>
#include <tuple>

#include "catalog/database.h"
#include "core/base64.h"
#include "core/file_types.h"
#include "media/preview_render.h"
#include "platform/files.h"

namespace lumora::media {

namespace fs = std::filesystem;

namespace {

std::string data_url(const std::string& bytes) {
  static constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
  std::string url;
  // Base64 writes four characters for each started group of three bytes: 10 bytes give (10 + 2) /
  // 3 * 4 = 16. Reserving the full length spares the string from growing while it is filled.
  url.reserve(kPrefix.size() + (bytes.size() + 2) / 3 * 4);
  url += kPrefix;
  base64_append(url, bytes);
  return url;
}

}  // namespace

int thumbnail_version_for_source(std::string_view path) {
  std::string extension = extension_from_name(path);
  // The tests run in this order and the first match decides; a source that matches none of them
  // gets the last value.
  if (is_audio_extension(extension)) return 5;
  if (is_video_file(path)) return 4;
  if (is_heic_file(path)) return 7;
  if (extension == "af") return 5;
  return 2;
}

std::string asset_cache_key(const std::string& asset_uuid, std::int64_t asset_id) {
  // An asset without a uuid is keyed by its row id, so asset 42 gets the key "42".
  return asset_uuid.empty() ? std::to_string(asset_id) : asset_uuid;
}

Result<std::string> thumbnail_file_name(db::Connection& db, const CatalogState& state,
                                        std::int64_t asset_id) {
  auto row = catch_error([&] {
    db::Statement s(db, "SELECT COALESCE(asset_uuid, ''), modified_at FROM assets WHERE id=?1");
    s.bind(1, asset_id);
    // The throw is caught by catch_error, so an unknown asset is an error here, while
    // create_preview_data answers it with an empty result.
    if (!s.step()) throw Error("Query returned no rows");
    return std::make_pair(s.text(0), s.int64(1));
  });
  if (!row) return row.error();
  auto dirs = catalog_cache_dirs(state, db);
  if (!dirs) return dirs.error();
  return (fs::path(dirs->previews) /
          (asset_cache_key(row->first, asset_id) + "-" + std::to_string(row->second) + ".jpg"))
      .string();
}

bool is_file_in_cache_folder(const std::string& path, const std::string& folder) {
  // Both sides are resolved first, so that links and ".." cannot make a foreign file look like one
  // in the folder. Only direct children pass: for the folder /c/t, /c/t/a.jpg is accepted and
  // /c/t/sub/a.jpg is not.
  std::string file = platform::resolved_path(path);
  std::string base = platform::resolved_path(folder);
  if (file.empty() || base.empty()) return false;
  return platform::parent_folder(file) == base && platform::is_regular_file(file);
}

void delete_asset_preview_files(const CatalogCacheDirs& dirs, std::int64_t asset_id,
                                const std::string& asset_uuid,
                                const std::optional<std::string>& stored_thumb_path) {
  // The removal of asset records knows which of these files are ours; it is the one deleter.
  CacheFileSweep sweep;
  sweep.dirs = dirs;
  // Without a uuid there is no name to derive, and a bare ".jpg" must not enter the sweep.
  if (!asset_uuid.empty()) sweep.thumbnail_names.push_back(asset_uuid + ".jpg");
  if (stored_thumb_path && !stored_thumb_path->empty()) sweep.thumb_paths.push_back(*stored_thumb_path);
  // This is the first part of the preview names, without the modification time, which is not known
  // here.
  sweep.preview_keys.insert(asset_cache_key(asset_uuid, asset_id));
  delete_removed_cache_files(sweep);
}

Result<std::optional<std::string>> create_preview_data(std::int64_t asset_id, const CatalogState& state) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto row = catch_error([&] {
    db::Statement s(*db, "SELECT path, COALESCE(asset_uuid, ''), modified_at FROM assets WHERE id=?1");
    s.bind(1, asset_id);
    std::optional<std::tuple<std::string, std::string, std::int64_t>> out;
    if (s.step()) out.emplace(s.text(0), s.text(1), s.int64(2));
    return out;
  });
  if (!row) return row.error();
  if (!*row) return std::optional<std::string>();
  const auto& [source, uuid, modified_at] = **row;
  auto dirs = catalog_cache_dirs(state, *db);
  if (!dirs) return dirs.error();
  bool heic = is_heic_file(source);
  // The key "ab" with the time 12 gives "ab-12.jpg", or "ab-12-heic-sdr-v7.jpg" for a HEIC source.
  std::string preview =
      (fs::path(dirs->previews) / (asset_cache_key(uuid, asset_id) + "-" + std::to_string(modified_at) +
                                   (heic ? "-heic-sdr-v7" : "") + ".jpg"))
          .string();
  // Existence is the whole test for freshness, because the modification time from the catalogue is
  // part of the name.
  if (!platform::exists(preview)) {
    // The renderer writes a temporary name and renames it: two requests at once leave one whole file.
    auto rendered =
        render_preview_image(source, preview, heic ? 0 : kViewerPreviewEdge, kViewerPreviewQuality, nullptr);
    if (!rendered) return rendered.error();
  }
  auto bytes = platform::read_file(preview);
  if (!bytes) return bytes.error();
  return std::optional<std::string>(data_url(*bytes));
}

Result<std::optional<std::string>> thumb_path_for_asset(db::Connection& db, std::int64_t asset_id) {
  return catch_error([&] {
    db::Statement s(db, "SELECT thumb_path FROM assets WHERE id=?1");
    s.bind(1, asset_id);
    // A missing row is an error, while a row whose thumb_path is NULL gives an empty optional.
    if (!s.step()) throw Error("Query returned no rows");
    return s.opt_text(0);
  });
}

Result<std::optional<std::string>> preview_data(std::int64_t id, CatalogState& state) {
  return create_preview_data(id, state);
}

Result<std::optional<std::string>> thumbnail_data(std::int64_t id, CatalogState& state) {
  // The grid asks for every visible card: a leased connection spares each call the open.
  auto db = read_connection(state);
  if (!db) return db.error();
  auto stored = catch_error([&] {
    db::Statement s(**db, "SELECT thumb_path FROM assets WHERE id=?1");
    s.bind(1, id);
    // Here a missing row and an empty column both count as no thumbnail, and neither is an error.
    return s.step() ? s.opt_text(0) : std::optional<std::string>();
  });
  if (!stored) return stored.error();
  // Gathers the reasons for a miss into one empty value, so that they share the wish below. Even a
  // failed folder lookup or read ends there and not in an error.
  auto bytes = [&]() -> std::optional<std::string> {
    if (!*stored || (*stored)->empty()) return std::nullopt;
    auto dirs = catalog_cache_dirs(state, **db);
    if (!dirs) return std::nullopt;
    // Another catalogue's cache or any other file named by the row is not served: it counts as missing.
    if (!is_file_in_cache_folder(**stored, dirs->thumbnails)) return std::nullopt;
    auto read = platform::read_file(**stored);
    if (!read) return std::nullopt;
    // Dereferencing gives an lvalue, so without the move the image bytes would be copied.
    return std::move(*read);
  }();
  if (!bytes) {
    // A card waits for this one: a running thumbnail job renders it next.
    state.thumbnail_wishes.add(id);
    return std::optional<std::string>();
  }
  return std::optional<std::string>(data_url(*bytes));
}

}  // namespace lumora::media
