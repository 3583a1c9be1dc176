/*
 * Turns a catalogued picture by running a child process on its file, then brings thumbnail,
 * previews and row in line. The file's times are copied to a temporary stamp before the child runs
 * and back afterwards, so the stamp must exist throughout the rewrite. The steps run in a fixed
 * order and the first failure ends the run with its error; a turn already made is not undone. The
 * row is written last, and rotate_asset announces the change only after full success.
 */
#include "imaging/rotate.h"

#include <fcntl.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "catalog/database.h"
#include "core/time.h"
#include "imaging/image_turn.h"
#include "media/preview_cache.h"
#include "media/thumbnail_backfill.h"
#include "platform/files.h"
#include "platform/process.h"

namespace lumora::imaging {

namespace fs = std::filesystem;

namespace {

// One child run: started and waited for. Its standard output is thrown away; its error output is
// read only when `keep_reason` is set (our own child's one-line reason for a refusal).
struct ChildRun {
  // Set when the run did not end in a normal exit. Callers test it first, because status and
  // reason are then left at their defaults.
  std::optional<std::string> start_error;
  platform::ExitStatus status;
  std::string reason;
};

ChildRun run_child(platform::Command command, bool keep_reason = false) {
  command.stdout_mode = platform::Stdio::Null;
  command.stderr_mode = keep_reason ? platform::Stdio::Pipe : platform::Stdio::Null;
  platform::RunOptions options;
  options.stderr_limit = 4096;
  auto run = platform::run_command(command, options);
  if (run.end != platform::RunEnd::Exited) return {run.error, {}, {}};
  std::string reason = run.err;
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  // Keeps the last line only: "warning\nbad file\n" becomes "bad file". The trailing line ends
  // have to go first, or the search would stop at the final one and leave nothing.
  if (auto line = reason.rfind('\n'); line != std::string::npos) reason.erase(0, line + 1);
  return {std::nullopt, run.status, reason};
}

// touch -r gives `to` the access and modification times of `from`. It is used both ways, from
// picture to stamp and back.
ChildRun copy_times(const std::string& from, const std::string& to) {
  return run_child(platform::Command("/usr/bin/touch").add_args({"-r", from, to}));
}

void remove_stamp(const fs::path& stamp) {
  // The error_code overload keeps a failed removal from throwing, since the outcome of the turn
  // does not depend on it.
  std::error_code ignored;
  fs::remove(stamp, ignored);
}

// Creates the empty stamp file (or empties one left by an earlier run). A symbolic link planted at
// the name in the shared temporary folder is refused, not written through.
Status create_stamp(const fs::path& stamp) {
  platform::Fd fd(::open(stamp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Error(platform::system_error_text(errno));
  return success();
}

}  // namespace

std::string rotate_stamp_name(std::int64_t id, std::int64_t unix_seconds) {
  return "lumora-rotate-" + std::to_string(id) + "-" + std::to_string(unix_seconds) + ".stamp";
}

Status rotate_asset_blocking(const CatalogState& state, std::int64_t id, const std::string& direction) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  auto row = media::asset_file_and_thumb(*db, id);
  if (!row) return row.error();
  const auto& [source, thumb_path] = *row;

  auto before = platform::file_status(source);
  if (!before) return Error(platform::system_error_text(errno));
  // Taken before the child rewrites the file; this is the time that goes into the row.
  const std::int64_t modified_at = platform::file_modified_timestamp(*before);

  // A left turn is three quarter turns clockwise, hence 270. Any other word is refused here,
  // before a stamp is created or the picture touched.
  std::string angle;
  if (direction == "right") {
    angle = "90";
  } else if (direction == "left") {
    angle = "270";
  } else {
    return Error("Drehrichtung muss left oder right sein");
  }

  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) return Error(ec.message());
  const fs::path stamp = temp / rotate_stamp_name(id, now_timestamp());
  if (auto created = create_stamp(stamp); !created) return created.error();

  auto saved = copy_times(source, stamp.string());
  if (saved.start_error) return Error(*saved.start_error);
  if (!saved.status.success()) {
    remove_stamp(stamp);
    return Error("Änderungsdatum konnte nicht gesichert werden: " + platform::exit_status_text(saved.status));
  }

  auto executable = rotate_child_executable();
  if (!executable) return executable.error();
  // The one run whose error output is kept, for the message below.
  auto turned = run_child(platform::Command(*executable).add_args({kRotateChildFlag, angle, source}), true);
  if (turned.start_error) return Error(*turned.start_error);
  if (!turned.status.success()) {
    remove_stamp(stamp);
    // The child's own words say why (a format it cannot write, a broken file); the status alone
    // would leave the user guessing.
    std::string message = "Bild konnte nicht gedreht werden: " + platform::exit_status_text(turned.status);
    if (!turned.reason.empty()) message += " (" + turned.reason + ")";
    return Error(message);
  }

  // Must come before the stamp is removed, as the stamp is the reference file for touch.
  auto restored = copy_times(stamp.string(), source);
  if (restored.start_error) return Error(*restored.start_error);
  remove_stamp(stamp);
  if (!restored.status.success()) {
    return Error("Änderungsdatum konnte nicht wiederhergestellt werden: " +
                 platform::exit_status_text(restored.status));
  }

  // Only the size is used from this second look, because the rewrite may have changed it.
  auto after = platform::file_status(source);
  if (!after) return Error(platform::system_error_text(errno));

  // Has to follow the turn, because the previews are made from the rewritten file and the row
  // takes its width and height from this result.
  auto previews = media::regenerate_asset_preview_files(*db, state, id, source, thumb_path);
  if (!previews) return previews.error();

  return catch_result([&] {
    db::execute(*db,
                "UPDATE assets SET file_size=?1, modified_at=?2, width=?3, height=?4, thumb_path=?5, "
                "thumbnail_version=?6 WHERE id=?7",
                static_cast<std::int64_t>(after->size), modified_at,
                static_cast<std::int64_t>(previews->width), static_cast<std::int64_t>(previews->height),
                previews->thumb_path, static_cast<std::int64_t>(media::thumbnail_version_for_source(source)),
                id);
    return success();
  });
}

Status rotate_asset(runtime::Runtime& app, const CatalogState& state, std::int64_t id,
                    const std::string& direction) {
  auto rotated = rotate_asset_blocking(state, id, direction);
  if (rotated) app.emit("catalog-changed", Json(nullptr));
  return rotated;
}

}  // namespace lumora::imaging
