#include "media/thumbnail_backfill.h"

#include <filesystem>
#include <utility>
#include <vector>

#include "catalog/database.h"
#include "catalog/write_lock_watch.h"
#include "core/file_types.h"
#include "core/uuid.h"
#include "media/heic_decode.h"
#include "media/preview_cache.h"
#include "media/preview_render.h"
#include "media/video_frames.h"
#include "platform/background_jobs.h"
#include "platform/files.h"
#include "platform/sleep_guard.h"
#include "runtime/runtime.h"

namespace lumora::media {

namespace {

constexpr const char* kSearchingMessage = "Suche fehlende Vorschaubilder …";

struct Candidate {
  std::int64_t id = 0;
  std::string uuid;
  std::string path;
  std::optional<std::string> thumb_path;
  std::int64_t thumbnail_version = 0;
};

// The stored thumbnail counts only when it is a file of our own thumbnails folder; one that points
// anywhere else is missing and made again here.
bool has_own_thumbnail(const std::optional<std::string>& thumb_path, const std::string& thumbnails) {
  if (!thumb_path || thumb_path->empty()) return false;
  if (platform::parent_folder(*thumb_path) == thumbnails) {
    auto st = platform::file_status(*thumb_path, platform::Links::NoFollow);
    return st && st->is_regular_file();
  }
  return is_file_in_cache_folder(*thumb_path, thumbnails);
}

bool is_in_trash(db::Connection& db, std::int64_t id, bool& failed) {
  try {
    return db::query_int(db, "SELECT trash_original_path IS NOT NULL FROM assets WHERE id=?1", id)
        .value_or(0);
  } catch (const std::exception&) {
    failed = true;
    return false;
  }
}

Result<std::vector<ThumbnailJob>> backfill_jobs(db::Connection& db, const CatalogState& state) {
  auto dirs = catalog_cache_dirs(state, db);
  if (!dirs) return dirs.error();
  auto rows = catch_error([&] {
    std::vector<Candidate> out;
    db::Statement s(db,
                    "SELECT id, COALESCE(asset_uuid, ''), path, thumb_path, thumbnail_version FROM assets "
                    "ORDER BY id");
    while (s.step()) out.push_back({s.int64(0), s.text(1), s.text(2), s.opt_text(3), s.int64(4)});
    return out;
  });
  if (!rows) return rows.error();
  std::vector<ThumbnailJob> jobs;
  for (auto& row : *rows) {
    if (row.uuid.empty()) {
      row.uuid = new_uuid_string();
      try {
        db::execute(db,
                    "UPDATE assets SET asset_uuid=?1 WHERE id=?2 AND (asset_uuid IS NULL OR asset_uuid='')",
                    row.uuid, row.id);
      } catch (const std::exception&) {
      }
    }
    std::string target = dirs->thumbnails + "/" + row.uuid + ".jpg";
    std::string extension = extension_from_name(row.path);
    if (is_audio_extension(extension)) continue;
    if (row.thumbnail_version < 6 && is_heic_file(row.path) && row.thumb_path && !row.thumb_path->empty() &&
        platform::exists(*row.thumb_path)) {
      // HEIC sizes were once taken from the decoded preview; the file's own size is recorded once.
      if (auto size = sips_dimensions(row.path)) {
        try {
          db::execute(db, "UPDATE assets SET width=?1, height=?2, thumbnail_version=?3 WHERE id=?4",
                      static_cast<std::int64_t>(size->first), static_cast<std::int64_t>(size->second),
                      std::int64_t{6}, row.id);
        } catch (const std::exception&) {
        }
      }
    }
    bool needs_job = false;
    if (extension == "psd") {
      bool failed = false;
      if (is_in_trash(db, row.id, failed) || failed) continue;
      auto viewer = thumbnail_file_name(db, state, row.id);
      if (viewer && !platform::exists(*viewer)) needs_job = true;
    }
    if (!needs_job) {
      needs_job = row.thumbnail_version < thumbnail_version_for_source(row.path) ||
                  !has_own_thumbnail(row.thumb_path, dirs->thumbnails);
    }
    if (needs_job && thumbnail_failure_for(db, row.id, row.path)) {
      jobs.push_back({row.path, target, row.id, false});
    }
  }
  return jobs;
}

void emit_progress(runtime::Runtime& app, const ImportProgress& snapshot) {
  Json payload;
  to_json(payload, snapshot);
  app.emit("thumbnail-progress", std::move(payload));
}

}  // namespace

Status run_thumbnail_backfill(runtime::Runtime& app, CatalogState& state,
                              const ThumbnailRunOptions& options) {
  platform::SleepGuard awake("Thumbnail-Backfill");
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto jobs = backfill_jobs(*db, state);
  if (!jobs) return jobs.error();
  return run_thumbnail_jobs(app, *db, state, state.thumbnail_progress, state.thumbnail_cancel,
                            std::move(*jobs), kBackfillThumbnailLabel, kBackfillThumbnailFinalLabel, options);
}

Status spawn_thumbnail_backfill(runtime::Runtime& app, std::shared_ptr<CatalogState> state,
                                ThumbnailRunOptions options) {
  // The check of `running` and the reset happen under one lock: two quick starts give one task.
  bool started = false;
  auto snapshot = state->thumbnail_progress.update([&](ImportProgress& p) {
    if (p.running) {
      state->thumbnail_rerun.store(true);
      return;
    }
    restart_progress(p, kSearchingMessage);
    started = true;
  });
  if (!started) return success();
  state->thumbnail_cancel.store(false);
  emit_progress(app, snapshot);
  platform::spawn_background_job([&app, state, options] {
    db::BackgroundWork work("thumbnail backfill");
    for (;;) {
      if (auto pass = run_thumbnail_backfill(app, *state, options); !pass) {
        report_thumbnail_error(app, state->thumbnail_progress, true, pass.error_message());
      }
      if (state->thumbnail_cancel.load()) return;
      if (!state->thumbnail_rerun.exchange(false)) return;
      report_thumbnail_recheck(app, state->thumbnail_progress, true);
      state->thumbnail_cancel.store(false);
    }
  });
  return success();
}

Status start_thumbnail_backfill(runtime::Runtime& app, std::shared_ptr<CatalogState> state) {
  return spawn_thumbnail_backfill(app, std::move(state));
}

RenderedPreview::RenderedPreview(RenderedPreview&& other) noexcept
    : temp_path(std::exchange(other.temp_path, std::string())), width(other.width), height(other.height) {}

RenderedPreview::~RenderedPreview() {
  if (!temp_path.empty()) (void)platform::remove_file_if_present(temp_path);
}

Result<RenderedPreview> render_asset_preview(db::Connection& db, const CatalogState& state,
                                             const std::string& source) {
  auto dirs = catalog_cache_dirs(state, db);
  if (!dirs) return dirs.error();
  RenderedPreview preview;
  preview.temp_path = dirs->thumbnails + "/.refresh-" + new_uuid_string() + ".jpg";
  auto rendered = render_preview_image(source, preview.temp_path, kThumbnailEdge, kThumbnailQuality, nullptr);
  if (!rendered) return rendered.error();
  preview.width = rendered->width;
  preview.height = rendered->height;
  return preview;
}

Result<RegeneratedPreview> install_asset_preview(db::Connection& db, const CatalogState& state,
                                                 std::int64_t asset_id, const std::string& source,
                                                 const std::optional<std::string>& stored_thumb_path,
                                                 RenderedPreview& rendered) {
  auto dirs = catalog_cache_dirs(state, db);
  if (!dirs) return dirs.error();
  auto uuid = catch_error([&] {
    std::string value =
        db::query_text(db, "SELECT COALESCE(asset_uuid, '') FROM assets WHERE id=?1", asset_id).value_or("");
    if (value.empty()) {
      value = new_uuid_string();
      db::execute(db, "UPDATE assets SET asset_uuid=?1 WHERE id=?2 AND (asset_uuid IS NULL OR asset_uuid='')",
                  value, asset_id);
    }
    return value;
  });
  if (!uuid) return uuid.error();
  std::string target = dirs->thumbnails + "/" + *uuid + ".jpg";
  delete_asset_preview_files(*dirs, asset_id, *uuid, stored_thumb_path);
  std::error_code ec;
  std::filesystem::rename(rendered.temp_path, target, ec);
  if (ec) return Error(ec.message());
  rendered.temp_path.clear();
  auto recorded = catch_error([&] {
    db::execute(db, "UPDATE assets SET width=?1, height=?2, thumb_path=?3, thumbnail_version=?4 WHERE id=?5",
                static_cast<std::int64_t>(rendered.width), static_cast<std::int64_t>(rendered.height), target,
                static_cast<std::int64_t>(thumbnail_version_for_source(source)), asset_id);
    db::execute(db, "DELETE FROM thumbnail_failures WHERE asset_id=?1", asset_id);
    return Unit{};
  });
  if (!recorded) return recorded.error();
  return RegeneratedPreview{rendered.width, rendered.height, target};
}

Result<RegeneratedPreview> regenerate_asset_preview_files(
    db::Connection& db, const CatalogState& state, std::int64_t asset_id, const std::string& source,
    const std::optional<std::string>& stored_thumb_path) {
  auto rendered = render_asset_preview(db, state, source);
  if (!rendered) return rendered.error();
  return install_asset_preview(db, state, asset_id, source, stored_thumb_path, *rendered);
}

Result<AssetFileAndThumb> asset_file_and_thumb(db::Connection& db, std::int64_t id) {
  auto row = catch_error([&] {
    db::Statement s(db, "SELECT path, thumb_path FROM assets WHERE id=?1");
    s.bind(1, id);
    std::optional<AssetFileAndThumb> out;
    if (s.step()) out = AssetFileAndThumb{s.text(0), s.opt_text(1)};
    return out;
  });
  if (!row) return row.error();
  if (!*row) return Error("Bild nicht im Katalog gefunden");
  return std::move(**row);
}

Status refresh_asset_preview(std::int64_t id, CatalogState& state) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto row = asset_file_and_thumb(*db, id);
  if (!row) return row.error();
  const auto& [path, thumb_path] = *row;
  auto regenerated = regenerate_asset_preview_files(*db, state, id, path, thumb_path);
  if (regenerated) return success();
  if (is_missing_audio_cover(path, regenerated.error_message())) {
    return catch_result([&] {
      db::execute(*db, "DELETE FROM thumbnail_failures WHERE asset_id=?1", id);
      return success();
    });
  }
  return regenerated.error();
}

}  // namespace lumora::media
