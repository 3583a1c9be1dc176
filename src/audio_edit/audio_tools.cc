/*
 * Looks up the path of a catalogued asset, checks by that path that it is sound or video, and
 * reads a tool's output up to a limit.
 */
#include "audio_edit/audio_tools.h"

#include <unistd.h>

#include <cerrno>

#include "catalog/asset_record.h"
#include "catalog/catalog_state.h"
#include "catalog/database.h"
#include "core/file_types.h"

namespace lumora::audio_edit {

Status check_audible(std::string_view path) {
  if (is_audio_file(path) || is_video_file(path)) return success();
  return Error("Bitte eine Ton- oder Videodatei wählen");
}

Result<std::string> catalogued_asset_path(const CatalogState& state, std::int64_t asset_id) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return asset_path_for_id(*db, asset_id);
}

Result<std::string> audible_asset_path(const CatalogState& state, std::int64_t asset_id) {
  auto path = catalogued_asset_path(state, asset_id);
  if (!path) return path.error();
  if (auto audible = check_audible(*path); !audible) return audible.error();
  return path;
}

// One read of a pipe may return less than was asked for, so the loop goes on until the limit or
// the end of the output. Reaching the limit is no error, and the caller cannot tell it from output
// that just fits.
Result<std::string> read_at_most(platform::Fd& out, std::size_t limit) {
  std::string data(limit, '\0');
  std::size_t done = 0;
  while (done < limit) {
    ssize_t n = ::read(out.get(), data.data() + done, limit - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(platform::system_error_text(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  data.resize(done);
  return data;
}

}  // namespace lumora::audio_edit
