/*
 * Clears away an effect chain's intermediate pictures in two passes over one list of ids and
 * paths. The first pass runs check_intermediate on each entry, comparing it with the two files to
 * keep by path and by disk identity; the second moves each file to the Trash and then removes its
 * row. Both passes use the same database connection, and the first error ends the work.
 */
#include "editing/effect_intermediates.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "catalog/asset_record.h"
#include "catalog/asset_removal.h"
#include "catalog/database.h"
#include "core/utf8.h"
#include "editing/trash.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/trash.h"

namespace lumora::editing {

namespace {

constexpr const char* kSharesOriginal =
    "Ein Zwischenergebnis verweist auf das Original oder die fertige Ausgabe.";
constexpr const char* kInTrash =
    "Bereits im Papierkorb liegende Dateien werden nicht automatisch endgültig gelöscht.";

// A file that must survive: its path, and its identity on disk when it has one.
struct Kept {
  std::filesystem::path path;
  // Empty when the file could not be looked up; then only the path comparison protects it.
  std::optional<platform::FileStatus> status;

  // The same path component by component, or the same file under another name (a hard link, a
  // folder reached through a link).
  bool is(const std::string& other, const std::optional<platform::FileStatus>& other_status) const {
    if (std::filesystem::path(other) == path) return true;
    return status && other_status && other_status->device == status->device &&
           other_status->inode == status->inode;
  }
};

Status check_intermediate(db::Connection& db, std::int64_t id, const std::string& path, const Kept& source,
                          const Kept& final_output) {
  // The look-up leaves its failure reason in errno, so errno is cleared first and saved before the
  // calls below can overwrite it.
  errno = 0;
  const auto status = platform::file_status(path, platform::Links::NoFollow);
  const int status_error = errno;
  if (source.is(path, status) || final_output.is(path, status)) return Error(kSharesOriginal);
  auto marked = catch_error([&] {
    return db::query_int(db, "SELECT trash_original_path IS NOT NULL FROM assets WHERE id=?1", id)
        .value_or(0);
  });
  if (!marked) return marked.error();
  // A file in the Trash that the catalogue does not know as trashed is still the user's to empty.
  if (*marked != 0 || platform::is_in_user_trash(path)) return Error(kInTrash);
  if (!status) {
    // A file that is already gone passes, so that its row can still be removed; any other look-up
    // failure refuses the batch.
    if (status_error == ENOENT) return success();
    return Error(platform::system_error_text(status_error));
  }
  if (!status->is_regular_file()) return Error("Zwischenergebnisse müssen reguläre Dateien sein.");
  return success();
}

}  // namespace

Status discard_effect_intermediates(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                                    std::int64_t source_asset_id, std::int64_t final_asset_id) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  for (std::int64_t id : asset_ids) {
    if (id == source_asset_id || id == final_asset_id)
      return Error("Original und fertige Ausgabe dürfen nicht als Zwischenergebnisse gelöscht werden.");
  }
  auto kept = [&](std::int64_t id) -> Result<Kept> {
    auto path = asset_path_for_id(*db, id);
    if (!path) return path.error();
    // This look-up follows links while the intermediate's does not, so a hard link to a kept file
    // matches by inode. A symbolic link to one has its own inode and is refused as not regular.
    return Kept{*path, platform::file_status(*path)};
  };
  auto source = kept(source_asset_id);
  if (!source) return source.error();
  auto final_output = kept(final_asset_id);
  if (!final_output) return final_output.error();
  auto pairs = catch_error([&] { return missing_asset_paths(*db, asset_ids); });
  if (!pairs) return pairs.error();

  for (const auto& [id, path] : *pairs) {
    if (auto checked = check_intermediate(*db, id, path, *source, *final_output); !checked) return checked;
  }
  platform::TrashMover trash;
  for (const auto& [id, path] : *pairs) {
    if (auto moved = trash.move(path); !moved) {
      errno = 0;
      // A failed move is forgiven only when a fresh look-up reports ENOENT; the look-up must stand
      // left of && so that errno is its own.
      const bool gone = !platform::file_status(path, platform::Links::NoFollow) && errno == ENOENT;
      if (!gone)
        return Error("Zwischenergebnis konnte nicht gelöscht werden: " + to_utf8_lossy(path) + ": " +
                     moved.error_message());
    }
    // Each row goes right after its file, so an error at a later entry leaves the finished ones
    // consistent.
    if (auto removed = remove_asset_row(*db, state, id); !removed) return removed;
  }
  return success();
}

}  // namespace lumora::editing
