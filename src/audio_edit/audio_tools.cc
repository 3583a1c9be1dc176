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

Result<std::string> audible_asset_path(const CatalogState& state, std::int64_t asset_id) {
  std::string path;
  {
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    auto found = asset_path_for_id(*db, asset_id);
    if (!found) return found.error();
    path = std::move(*found);
  }
  if (auto audible = check_audible(path); !audible) return audible.error();
  return path;
}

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
