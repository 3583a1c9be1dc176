// The thumbnail backfill: one pass over the whole catalogue finds missing and outdated thumbnails (and
// PSD viewer previews) and hands them to the thumbnail runner; a start request during a pass asks for
// one more pass when it ends. Also the regeneration of one asset's previews on request.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/result.h"
#include "media/thumbnail_jobs.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::media {

// Starts a backfill task unless one runs (then only the re-check flag is set). Answers at once.
Status spawn_thumbnail_backfill(runtime::Runtime& app, std::shared_ptr<CatalogState> state,
                                ThumbnailRunOptions options = {});

// One pass: every asset whose thumbnail needs rendering becomes a job of one runner call.
Status run_thumbnail_backfill(runtime::Runtime& app, CatalogState& state,
                              const ThumbnailRunOptions& options = {});

struct RegeneratedPreview {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string thumb_path;
};

// Renders the asset's thumbnail anew under a temporary name, removes its old thumbnail and every
// viewer preview, then moves the new one into place and records it. A failed rendering changes
// nothing.
Result<RegeneratedPreview> regenerate_asset_preview_files(
    db::Connection& db, const CatalogState& state, std::int64_t asset_id, const std::string& source,
    const std::optional<std::string>& stored_thumb_path);

// A thumbnail rendered under a temporary name in the thumbnail folder, not yet recorded. Dropping it
// removes the file unless it was installed.
struct RenderedPreview {
  RenderedPreview() = default;
  RenderedPreview(RenderedPreview&& other) noexcept;
  RenderedPreview& operator=(RenderedPreview&&) = delete;
  ~RenderedPreview();
  std::string temp_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The two halves of regenerate_asset_preview_files, so that the rendering happens outside any
// transaction and only the install (a rename and two short statements) inside one.
Result<RenderedPreview> render_asset_preview(db::Connection& db, const CatalogState& state,
                                             const std::string& source);
Result<RegeneratedPreview> install_asset_preview(db::Connection& db, const CatalogState& state,
                                                 std::int64_t asset_id, const std::string& source,
                                                 const std::optional<std::string>& stored_thumb_path,
                                                 RenderedPreview& rendered);

// Commands.
Status start_thumbnail_backfill(runtime::Runtime& app, std::shared_ptr<CatalogState> state);
// An item's file and stored thumbnail path, or "Bild nicht im Katalog gefunden".
struct AssetFileAndThumb {
  std::string path;
  std::optional<std::string> thumb_path;
};
Result<AssetFileAndThumb> asset_file_and_thumb(db::Connection& db, std::int64_t id);

Status refresh_asset_preview(std::int64_t id, CatalogState& state);

}  // namespace lumora::media
