/*
 * Converts a video to an MP4 and carries the result through the catalogue: the source path is
 * looked up by id, the new file is imported, and the new asset then takes over info fields and
 * collection places from the source. The import has to come before those steps, which need the new
 * asset's id; the first error ends the run.
 */
#include "editing/mp4_conversion.h"

#include "catalog/asset_record.h"
#include "catalog/database.h"
#include "core/utf8.h"
#include "media/video_conversion.h"

namespace lumora::editing {

Result<GeneratedOutput> convert_video_to_mp4(runtime::Runtime& app, const CatalogState& state,
                                             std::int64_t asset_id, const std::string& quality,
                                             const std::optional<std::string>& encoding_command,
                                             const std::optional<std::string>& request_id) {
  // The job has to outlive the conversion, which is handed its flag.
  auto job = media::conversion::Job::begin(request_id);
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto source = asset_path_for_id(*db, asset_id);
  if (!source) return source.error();
  auto path = media::convert_video_file_to_mp4_with_command(*source, quality, encoding_command, job.flag());
  if (!path) return path.error();

  auto id = import_generated_image(app, *db, state, *path);
  if (!id) return id.error();
  if (auto inherited = inherit_generated_info_fields(*db, asset_id, *id); !inherited)
    return inherited.error();
  if (auto placed = add_generated_crop_after_source_in_collections(*db, asset_id, *id); !placed)
    return placed.error();
  auto size = asset_dimensions_for_id(*db, *id, *path);
  if (!size) return size.error();
  return GeneratedOutput{to_utf8_lossy(*path), *id, 1, size->first, size->second};
}

}  // namespace lumora::editing
