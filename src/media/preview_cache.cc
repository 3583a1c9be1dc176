#include "media/preview_cache.h"

#include <filesystem>

#include "catalog/asset_removal.h"
#include "core/file_types.h"

namespace lumora::media {

int thumbnail_version_for_source(std::string_view path) {
  std::string extension = extension_from_name(path);
  if (is_audio_extension(extension)) return 5;
  if (is_video_file(path)) return 4;
  if (is_heic_file(path)) return 7;
  if (extension == "af") return 5;
  return 2;
}

Result<std::string> thumbnail_file_name(db::Connection& db, const CatalogState& state,
                                        std::int64_t asset_id) {
  std::string key;
  std::int64_t modified_at = 0;
  try {
    db::Statement s(db, "SELECT COALESCE(asset_uuid, ''), modified_at FROM assets WHERE id=?1");
    s.bind(1, asset_id);
    if (!s.step()) return Error("Query returned no rows");
    key = s.text(0);
    modified_at = s.int64(1);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
  if (key.empty()) key = std::to_string(asset_id);
  auto dirs = catalog_cache_dirs(state, db);
  if (!dirs) return dirs.error();
  return (std::filesystem::path(dirs->previews) / (key + "-" + std::to_string(modified_at) + ".jpg"))
      .string();
}

}  // namespace lumora::media
