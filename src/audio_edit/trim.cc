/*
 * Cuts one stretch out of a track, records the new file in the catalog and links it to its source
 * asset. The order is fixed: the file is written first, then recorded, and the recorded row yields
 * the id that attach_output needs. An error from a later step can therefore come back although the
 * file was written.
 */
#include "audio_edit/trim.h"

#include "audio_edit/region_export.h"
#include "audio_edit/region_writer.h"
#include "catalog/database.h"
#include "core/utf8.h"

namespace lumora::audio_edit {

Result<GeneratedOutput> trim_audio_asset(runtime::Runtime& app, const CatalogState& state,
                                         std::int64_t asset_id, double start, double end) {
  return catch_result([&]() -> Result<GeneratedOutput> {
    auto db = open_database(state.db_path);
    if (!db) return db.error();
    auto source = audio_source_path(*db, asset_id);
    if (!source) return source.error();

    AudioWriteTimings discarded;
    auto written =
        write_audio_region_with_duration(*source, true, std::nullopt, false, discarded, start, end, 0);
    if (!written) return written.error();

    auto recorded = record_output(*db, state, *written);
    if (!recorded) return recorded.error();
    // Looked up by the path as written, as the recording stored it.
    const std::string path_text = to_utf8_lossy(*written);
    std::optional<std::int64_t> id;
    // A missing row is thrown like a failed query, so both get the same prefix, which tells the
    // user that the file exists and only the cataloguing failed.
    try {
      id = db::query_int(*db, "SELECT id FROM assets WHERE path=?1", path_text);
      if (!id) throw std::runtime_error("Query returned no rows");
    } catch (const std::exception& e) {
      return Error(std::string("Datei gespeichert, Katalogaufnahme fehlgeschlagen: ") + e.what());
    }
    if (auto attached = attach_output(app, *db, *recorded, asset_id, *id, *written); !attached)
      return attached.error();
    return GeneratedOutput{path_text, *id, 1, 0, 0};
  });
}

}  // namespace lumora::audio_edit
