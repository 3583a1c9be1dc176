/*
 * Takes the finished bytes of an edit to disk, into the catalogue and into the collections of its
 * source. The stages build on one another: `write_generated_file` yields a path,
 * `import_generated_image` turns that path into an asset id, and `place_generated_output` uses the
 * id to copy the source's fields, insert the asset behind its source and assemble the answer.
 * Nothing is kept between the stages but the rows in the caller's database and the file itself.
 * Failures travel back as `Result` or `Status`, while a failed media scope update or visual hash
 * does not stop the import.
 */
#include "editing/generated_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/time.h"
#include "core/utf8.h"
#include "import/asset_upsert.h"
#include "import/source_roots.h"
#include "media/image_input.h"
#include "media/preview_cache.h"
#include "media/preview_render.h"
#include "media/visual_hash.h"
#include "platform/files.h"
#include "platform/media_scope.h"
#include "platform/process.h"

namespace lumora::editing {

namespace {

constexpr std::string_view kNotCatalogued = "Bild wurde nicht in den Katalog übernommen";

// Compares the path in its lossy UTF-8 form, so a name with invalid bytes matches a row recorded
// in that same form. Empty when no row has the path.
std::optional<std::int64_t> asset_id_for_path(db::Connection& db, const std::string& path) {
  return db::query_int(db, "SELECT id FROM assets WHERE path=?1", to_utf8_lossy(path));
}

}  // namespace

void allow_in_media_scope(runtime::Runtime& app, db::Connection& db, std::int64_t root_id, bool new_root,
                          const std::string& path) {
  try {
    auto scope = platform::app_media_scope(app);
    // `new_root` settles the question without a query. For an older root the flag comes from its
    // row, and a missing row counts as 0, an ordinary source root.
    const bool output_folder =
        new_root ||
        db::query_int(db, "SELECT output_folder FROM roots WHERE id=?1", root_id).value_or(0) != 0;
    if (output_folder) {
      scope->add_folder_files(std::filesystem::path(path).parent_path().string());
      return;
    }
    // An ordinary root is added by its own path, not by the folder of the file, so outputs in
    // other parts of that root are covered too.
    if (auto folder = db::query_text(db, "SELECT path FROM roots WHERE id=?1", root_id))
      scope->add_folder(*folder);
  } catch (const std::exception&) {
    // The file is catalogued all the same; the page finds it once the scope refreshes.
  }
}

Result<std::int64_t> import_generated_image(runtime::Runtime& app, db::Connection& db,
                                            const CatalogState& state, const std::string& path) {
  return catch_result([&]() -> Result<std::int64_t> {
    // Must be asked before `root_id_for_output`, which may turn the file's folder into a root:
    // after that the lookup would succeed and the new root would go unnoticed.
    const bool new_root = !import::root_for_target_path(db, path).ok();
    auto root = import::root_id_for_output(db, path);
    if (!root) return root.error();
    allow_in_media_scope(app, db, *root, new_root, path);

    // Remembered before the upsert, which may hand back no thumbnail job. The id known from before
    // then is the answer, else a second lookup finds a row that appeared during the upsert; the
    // error is left for a path without any row.
    const auto known = asset_id_for_path(db, path);
    auto job = import::upsert_asset_from_file(db, state, *root, path);
    if (!job) return job.error();
    if (!*job) {
      if (known) return *known;
      if (auto id = asset_id_for_path(db, path)) return *id;
      return Error(std::string(kNotCatalogued));
    }

    // The thumbnail is rendered here and now, since its result supplies the width and height for
    // the row. `asset_dimensions_for_id` can then answer from the catalogue without opening the
    // file.
    const media::ThumbnailJob& thumb = **job;
    auto size = media::render_preview_image(thumb.source, thumb.thumb_path, media::kThumbnailEdge,
                                            media::kThumbnailQuality, nullptr);
    if (!size) return size.error();
    db::execute(db, "UPDATE assets SET width=?1, height=?2, thumb_path=?3, thumbnail_version=?4 WHERE id=?5",
                static_cast<std::int64_t>(size->width), static_cast<std::int64_t>(size->height),
                thumb.thumb_path, media::thumbnail_version_for_source(path), thumb.asset_id);
    // From the small thumbnail: the same hash at a fraction of the decoding. A failure to store it
    // only leaves the output out of the similarity search.
    (void)media::store_visual_hash(db, thumb.asset_id, media::image_signature_from_file(thumb.thumb_path));
    return thumb.asset_id;
  });
}

Status inherit_generated_info_fields(db::Connection& db, std::int64_t source_id, std::int64_t generated_id) {
  return catch_error([&] {
    // Joins the table with itself under two names. Mind the order of the values: ?1 is the
    // generated asset and ?2 the source, the reverse of the function's parameters. Size and
    // thumbnail columns are left out because they describe the new file, not its source.
    db::execute(db,
                "UPDATE assets AS generated SET gps_latitude=source.gps_latitude, "
                "gps_longitude=source.gps_longitude, gps_area=source.gps_area, "
                "location_name=source.location_name, location_address=source.location_address, "
                "manual_location_name=source.manual_location_name, captured_at=source.captured_at, "
                "manual_captured_date=source.manual_captured_date, rating=source.rating, "
                "camera_make=source.camera_make, camera_model=source.camera_model, lens=source.lens, "
                "iso=source.iso, aperture=source.aperture, shutter=source.shutter, "
                "focal_length=source.focal_length, ai_model=source.ai_model, ai_prompt=source.ai_prompt, "
                "panorama_sources=source.panorama_sources, keywords=source.keywords "
                "FROM assets AS source WHERE generated.id=?1 AND source.id=?2",
                generated_id, source_id);
    return Unit{};
  });
}

Status add_generated_crop_after_source_in_collections(db::Connection& db, std::int64_t source_id,
                                                      std::int64_t generated_id) {
  // A failure here returns before any collection has been touched.
  auto inherited = inherit_generated_info_fields(db, source_id, generated_id);
  if (!inherited) return inherited;
  return catch_error([&] {
    // The memberships are read to the end and the statement is closed by the inner block before
    // `node_assets` changes. SQLite leaves it undefined whether a running SELECT sees rows altered
    // on the same connection.
    std::vector<std::pair<std::int64_t, std::int64_t>> memberships;
    {
      db::Statement s(db, "SELECT node_id, position FROM node_assets WHERE asset_id=?1 ORDER BY node_id");
      s.bind(1, source_id);
      while (s.step()) memberships.emplace_back(s.int64(0), s.int64(1));
    }
    for (const auto& [node, position] : memberships) {
      // Skipping a collection that already holds the asset keeps a repeated call from shifting
      // positions again. Its slideshow is skipped with it.
      if (db::query_int(db, "SELECT EXISTS(SELECT 1 FROM node_assets WHERE node_id=?1 AND asset_id=?2)", node,
                        generated_id)
              .value_or(0) != 0) {
        continue;
      }
      // The shift has to come before the insert, or the new row would be moved as well. With the
      // source at position 2, members at 3 and 4 go to 4 and 5, and the generated asset takes 3.
      db::execute(db, "UPDATE node_assets SET position=position+1 WHERE node_id=?1 AND position>?2", node,
                  position);
      db::execute(db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, ?3, ?4)",
                  node, generated_id, now_timestamp(), position + 1);
      // The slideshow numbers its members on its own, so the source's position is read afresh
      // instead of reusing the one from the collection. The node id serves as the collection id.
      auto show_position = db::query_int(
          db, "SELECT position FROM slideshow_project_assets WHERE collection_id=?1 AND asset_id=?2", node,
          source_id);
      if (!show_position) continue;
      db::execute(db,
                  "UPDATE slideshow_project_assets SET position=position+1 WHERE collection_id=?1 AND "
                  "position>?2",
                  node, *show_position);
      // With OR IGNORE, a row that would break a uniqueness constraint is passed over instead of
      // failing the whole call.
      db::execute(db,
                  "INSERT OR IGNORE INTO slideshow_project_assets(collection_id, asset_id, position) "
                  "VALUES(?1, ?2, ?3)",
                  node, generated_id, *show_position + 1);
    }
    return Unit{};
  });
}

Result<std::pair<std::int64_t, std::int64_t>> asset_dimensions_for_id(db::Connection& db,
                                                                      std::int64_t asset_id,
                                                                      const std::string& path) {
  // Two layers of answer: the outer one carries a database failure, the inner optional stays empty
  // when the row is missing or its size is unusable. A NULL or a 0 in either column, such as 0 ×
  // 600, sends the caller to the file's header.
  auto stored = catch_error([&] {
    std::optional<std::pair<std::int64_t, std::int64_t>> size;
    db::Statement s(db, "SELECT width, height FROM assets WHERE id=?1");
    s.bind(1, asset_id);
    if (s.step()) {
      auto width = s.opt_int64(0), height = s.opt_int64(1);
      if (width && height && *width >= 1 && *height >= 1) size.emplace(*width, *height);
    }
    return size;
  });
  if (!stored) return stored.error();
  if (*stored) return **stored;
  auto header = media::image_pixel_dimensions(path);
  if (!header) return header.error();
  return std::pair<std::int64_t, std::int64_t>(header->first, header->second);
}

Result<std::string> write_generated_file(const std::string& folder, std::string_view bytes, int count,
                                         const std::function<std::string(int)>& name_at) {
  // The temporary file is created in the target folder because a rename cannot cross file systems.
  auto temp = platform::TempFile::create(folder, ".lumora-output", {}, platform::Durability::Flushed);
  if (!temp) return temp.error();
  if (auto written = temp->write(bytes); !written) return written.error();
  // With three names and the first one taken, index 0 is skipped by the check and index 1 is
  // published. Index 2 would go straight to the rename, whose EEXIST then decides.
  for (int i = 0; i < count; ++i) {
    std::string target = name_at(i);
    // A name seen taken is skipped without a rename; the rename still refuses one taken since. The
    // last name is tried regardless.
    if (i + 1 < count && platform::exists(target)) continue;
    const int error = temp->publish(target);
    if (error == 0) return target;
    // Only EEXIST moves on to the next name; any other error ends the search at once.
    if (error != EEXIST) return Error(platform::publish_error_text(error));
  }
  return Error("Kein freier Dateiname für " +
               to_utf8_lossy(std::filesystem::path(name_at(0)).filename().string()));
}

Result<GeneratedOutput> place_generated_output(db::Connection& db, std::int64_t source_id,
                                               std::int64_t generated_id, const std::string& path) {
  if (auto placed = add_generated_crop_after_source_in_collections(db, source_id, generated_id); !placed)
    return placed.error();
  auto size = asset_dimensions_for_id(db, generated_id, path);
  if (!size) return size.error();
  return GeneratedOutput{to_utf8_lossy(path), generated_id, 1, size->first, size->second};
}

}  // namespace lumora::editing
