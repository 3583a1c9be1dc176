/*
 * Keeps a collection's show settings and show order in the catalogue, and converts the settings
 * from JSON. A project begins when slideshow_active_asset_order first runs for a collection; the
 * setters refuse a collection without one, so that call has to come first. Later calls of it bring
 * the stored order back in line with the collection's members. Order and settings are stored
 * apart: changing one leaves the other alone. The public functions that take a CatalogState open
 * their own connection through with_catalog, while project_settings works on a connection its
 * caller already holds.
 */
#include "collections/slideshow_projects.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include "catalog/database.h"
#include "core/file_types.h"
#include "core/json_errors.h"
#include "core/time.h"

namespace lumora::collections {

namespace {

constexpr std::string_view kCollectionNotFound = "Sammlung nicht gefunden";
constexpr std::string_view kOpenFirst = "Diaschau zuerst öffnen";
constexpr std::string_view kNotAMember = "Ein Bild gehört nicht mehr zu dieser Sammlung";
constexpr std::string_view kInvalidSetting = "Ungültige Diaschau-Einstellung";

// The index ties three places together: this list, the cases of read_field and the places in the
// array form. A name added here without a case of its own would fall into the default and
// overwrite export_2400.
constexpr const char* kFieldNames[] = {"standzeit",  "blendendauer", "scale_start", "scale_ende",
                                       "bewegung",   "startbild",    "blendzeit",   "bild_loop",
                                       "audio_loop", "audio",        "export_2400"};
constexpr std::size_t kFieldCount = std::size(kFieldNames);

// The SQL text names the column as a.extension, so a query using it must give assets the alias a.
std::string audio_test() { return "lower(a.extension) IN " + extension_sql_list(MediaKind::Audio); }

// The connection lives just as long as the body runs, so a body must return plain values and no
// open statement.
template <class Body>
auto with_catalog(const CatalogState& state, Body&& body) -> decltype(body(std::declval<db::Connection&>())) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_result([&] { return body(*db); });
}

// A JSON integer may be stored unsigned, and 9223372036854775808 would turn negative when read as
// a signed 64-bit value; it is refused instead. 6000.0 is refused too, being a real and not an
// integer.
std::int64_t integer_field(const Json& value) {
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw Error(json_type_error(value, "i64"));
    }
    return value.get<std::int64_t>();
  }
  throw Error(json_type_error(value, "i64"));
}

// Integers pass here as well: 1 is read as 1.0.
double real_field(const Json& value) {
  if (!value.is_number()) throw Error(json_type_error(value, "f64"));
  return value.get<double>();
}

// The numbers 0 and 1 are refused, although the table's switches are read back from integers.
bool switch_field(const Json& value) {
  if (!value.is_boolean()) throw Error(json_type_error(value, "a boolean"));
  return value.get<bool>();
}

void read_field(SlideshowSettings& s, std::size_t index, const Json& value) {
  switch (index) {
    case 0:
      s.standzeit = integer_field(value);
      break;
    case 1:
      s.blendendauer = integer_field(value);
      break;
    case 2:
      s.scale_start = real_field(value);
      break;
    case 3:
      s.scale_ende = real_field(value);
      break;
    case 4:
      s.bewegung = real_field(value);
      break;
    case 5:
      s.startbild = integer_field(value);
      break;
    case 6:
      s.blendzeit = integer_field(value);
      break;
    case 7:
      s.bild_loop = switch_field(value);
      break;
    case 8:
      s.audio_loop = switch_field(value);
      break;
    case 9:
      s.audio = switch_field(value);
      break;
    default:
      s.export_2400 = switch_field(value);
      break;
  }
}

// The pan must lie within 0 to 1, and a picture must stand at least 100 ms: 99 is refused, 100
// passes. The two scales need only be finite, and negative times are refused.
bool valid_settings(const SlideshowSettings& s) {
  return s.standzeit >= 100 && s.blendendauer >= 0 && s.startbild >= 0 && s.blendzeit >= 0 &&
         std::isfinite(s.scale_start) && std::isfinite(s.scale_ende) && std::isfinite(s.bewegung) &&
         s.bewegung >= 0.0 && s.bewegung <= 1.0;
}

bool project_exists(db::Connection& db, std::int64_t collection_id) {
  return db::query_int(db, "SELECT EXISTS(SELECT 1 FROM slideshow_projects WHERE collection_id=?1)",
                       collection_id)
             .value_or(0) != 0;
}

}  // namespace

LUMORA_JSON_FIELDS(SlideshowSettings, standzeit, blendendauer, scale_start, scale_ende, bewegung, startbild,
                   blendzeit, bild_loop, audio_loop, audio, export_2400)

void from_json(const Json& in, SlideshowSettings& settings) {
  // Decoding goes into a local value first, so a throw halfway leaves the caller's settings as
  // they were. Only types are checked here; ranges are checked by valid_settings when the settings
  // are stored.
  SlideshowSettings decoded;
  if (in.is_array()) {
    if (in.size() != kFieldCount) {
      throw Error("invalid length " + std::to_string(in.size()) +
                  ", expected struct SlideshowSettings with " + std::to_string(kFieldCount) + " elements");
    }
    for (std::size_t i = 0; i < kFieldCount; ++i) read_field(decoded, i, in[i]);
  } else if (in.is_object()) {
    // Fields are visited in list order, so with several missing the error names the first of them.
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      auto found = in.find(kFieldNames[i]);
      if (found == in.end()) throw Error(std::string("missing field `") + kFieldNames[i] + "`");
      read_field(decoded, i, *found);
    }
  } else {
    throw Error(json_type_error(in, "struct SlideshowSettings"));
  }
  settings = decoded;
}

LUMORA_JSON_FIELDS(SlideshowAudioSummary, tracks, duration_seconds, playable_seconds)

Result<bool> slideshow_project_exists(const CatalogState& state, std::int64_t collection_id) {
  return with_catalog(state,
                      [&](db::Connection& db) -> Result<bool> { return project_exists(db, collection_id); });
}

Result<std::vector<std::int64_t>> slideshow_active_asset_order(const CatalogState& state,
                                                               std::int64_t collection_id) {
  return with_catalog(state, [&](db::Connection& db) -> Result<std::vector<std::int64_t>> {
    // One transaction covers creating, tidying and reading, so the returned ids match what is
    // committed.
    db::Transaction tx(db, db::Transaction::Kind::Deferred);
    // Checked before the insert, so that an unknown id gets this message and no project row.
    if (db::query_int(db, "SELECT EXISTS(SELECT 1 FROM nodes WHERE id=?1)", collection_id).value_or(0) == 0) {
      return Error(std::string(kCollectionNotFound));
    }
    // Names no settings columns, so a new project starts with the table's own defaults. For an
    // existing project the insert is ignored, and its settings and timestamps stay.
    db::execute(
        db,
        "INSERT OR IGNORE INTO slideshow_projects(collection_id, created_at, updated_at) VALUES(?1, ?2, ?2)",
        collection_id, now_timestamp());
    const std::string audio = audio_test();
    // One changed row means the project was just created; zero means it was there already. No
    // other statement may run on this connection between the insert and this test.
    if (db.changes() == 1) {
      // Positions are copied as they stand, so audio at 0 and a picture at 1 keep those numbers;
      // the query at the end still puts the picture first.
      db::execute(db,
                  "INSERT INTO slideshow_project_assets(collection_id, asset_id, position) SELECT ?1, "
                  "na.asset_id, na.position FROM node_assets na JOIN assets a ON a.id=na.asset_id WHERE "
                  "na.node_id=?1 ORDER BY CASE WHEN " +
                      audio + " THEN 1 ELSE 0 END, na.position, na.asset_id",
                  collection_id);
    } else {
      // Runs before the next free position is worked out, so entries that left the collection
      // don't count towards it.
      db::execute(db,
                  "DELETE FROM slideshow_project_assets WHERE collection_id=?1 AND asset_id NOT IN (SELECT "
                  "asset_id FROM node_assets WHERE node_id=?1)",
                  collection_id);
      // One past the highest position left, or 0 when the order is empty.
      auto next =
          db::query_int(
              db,
              "SELECT COALESCE(MAX(position) + 1, 0) FROM slideshow_project_assets WHERE collection_id=?1",
              collection_id)
              .value_or(0);
      // Only audio is added by itself; a picture that joined the collection later stays out until
      // the order is set with it. With next at 5, a new track at collection position 2 gets 7.
      // Gaps do no harm, since positions serve only for sorting.
      db::execute(
          db,
          "INSERT OR IGNORE INTO slideshow_project_assets(collection_id, asset_id, position) SELECT ?1, "
          "na.asset_id, ?2 + na.position FROM node_assets na JOIN assets a ON a.id=na.asset_id WHERE "
          "na.node_id=?1 AND " +
              audio,
          collection_id, next);
    }
    std::vector<std::int64_t> order;
    {
      // Sorting by kind before position keeps audio behind the pictures whatever the stored
      // numbers are; the id settles equal positions.
      db::Statement s(
          db,
          "SELECT spa.asset_id FROM slideshow_project_assets spa JOIN assets a ON a.id=spa.asset_id "
          "WHERE spa.collection_id=?1 ORDER BY CASE WHEN " +
              audio + " THEN 1 ELSE 0 END, spa.position, spa.asset_id");
      s.bind(1, collection_id);
      while (s.step()) order.push_back(s.int64(0));
    }
    tx.commit();
    return order;
  });
}

// An empty list clears the order but keeps the project. Audio left out here comes back with the
// next slideshow_active_asset_order, which adds missing audio members again.
Status set_slideshow_active_asset_order(const CatalogState& state, std::int64_t collection_id,
                                        const std::vector<std::int64_t>& asset_ids) {
  return with_catalog(state, [&](db::Connection& db) -> Status {
    db::Transaction tx(db, db::Transaction::Kind::Deferred);
    if (!project_exists(db, collection_id)) return Error(std::string(kOpenFirst));
    std::unordered_set<std::int64_t> seen;
    std::vector<std::int64_t> pictures, audio;
    db::Statement member(db, "SELECT EXISTS(SELECT 1 FROM node_assets WHERE node_id=?1 AND asset_id=?2)");
    db::Statement extension(db, "SELECT extension FROM assets WHERE id=?1");
    for (std::int64_t id : asset_ids) {
      // The first place of a repeated id counts. If 7 is audio, the list 7, 3, 7, 5 is stored as
      // 3, 5, 7 at positions 0, 1, 2.
      if (!seen.insert(id).second) continue;
      member.reset();
      member.bind(1, collection_id).bind(2, id);
      // One id that is no member refuses the whole list; the old order is still untouched, as the
      // delete comes after this loop.
      if (!member.step() || member.int64(0) == 0) return Error(std::string(kNotAMember));
      extension.reset();
      extension.bind(1, id);
      const bool is_audio = extension.step() && is_audio_extension(extension.text(0));
      (is_audio ? audio : pictures).push_back(id);
    }
    pictures.insert(pictures.end(), audio.begin(), audio.end());
    db::execute(db, "DELETE FROM slideshow_project_assets WHERE collection_id=?1", collection_id);
    db::Statement insert(
        db, "INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(?1, ?2, ?3)");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      insert.reset();
      insert.bind(1, collection_id).bind(2, pictures[i]).bind(3, static_cast<std::int64_t>(i));
      insert.run();
    }
    db::execute(db, "UPDATE slideshow_projects SET updated_at=?2 WHERE collection_id=?1", collection_id,
                now_timestamp());
    tx.commit();
    return success();
  });
}

// Columns are read by number, so the select list and the reads below must change together.
std::optional<SlideshowSettings> project_settings(db::Connection& db, std::int64_t collection_id) {
  db::Statement s(db,
                  "SELECT standzeit, blendendauer, scale_start, scale_ende, bewegung, startbild, blendzeit, "
                  "bild_loop, audio_loop, audio, export_2400 FROM slideshow_projects WHERE collection_id=?1");
  s.bind(1, collection_id);
  if (!s.step()) return std::nullopt;
  SlideshowSettings out;
  out.standzeit = s.int64(0);
  out.blendendauer = s.int64(1);
  out.scale_start = s.real(2);
  out.scale_ende = s.real(3);
  out.bewegung = s.real(4);
  out.startbild = s.int64(5);
  out.blendzeit = s.int64(6);
  out.bild_loop = s.int64(7) != 0;
  out.audio_loop = s.int64(8) != 0;
  out.audio = s.int64(9) != 0;
  out.export_2400 = s.int64(10) != 0;
  return out;
}

Result<SlideshowSettings> slideshow_settings(const CatalogState& state, std::int64_t collection_id) {
  return with_catalog(state, [&](db::Connection& db) -> Result<SlideshowSettings> {
    auto settings = project_settings(db, collection_id);
    if (!settings) return Error("Query returned no rows");
    return *settings;
  });
}

Status set_slideshow_settings(const CatalogState& state, std::int64_t collection_id,
                              const SlideshowSettings& settings) {
  // Checked before the catalogue is opened, so bad values are reported even when there is no
  // project.
  if (!valid_settings(settings)) return Error(std::string(kInvalidSetting));
  return with_catalog(state, [&](db::Connection& db) -> Status {
    const auto& s = settings;
    db::execute(db,
                "UPDATE slideshow_projects SET standzeit=?2, blendendauer=?3, scale_start=?4, scale_ende=?5, "
                "bewegung=?6, startbild=?7, blendzeit=?8, bild_loop=?9, audio_loop=?10, audio=?11, "
                "export_2400=?12, updated_at=?13 WHERE collection_id=?1",
                collection_id, s.standzeit, s.blendendauer, s.scale_start, s.scale_ende, s.bewegung,
                s.startbild, s.blendzeit, s.bild_loop, s.audio_loop, s.audio, s.export_2400, now_timestamp());
    // SQLite counts a matched row even if its values stay the same, so zero means that the project
    // is missing.
    if (db.changes() != 1) return Error(std::string(kOpenFirst));
    return success();
  });
}

Result<SlideshowAudioSummary> slideshow_audio_summary(const CatalogState& state, std::int64_t collection_id,
                                                      const SlideshowAudioAnalyses& analyses) {
  // Paths and ids are collected first and the connection is given up before the analyses run, so a
  // long analysis doesn't hold the catalogue open.
  auto tracks = with_catalog(
      state, [&](db::Connection& db) -> Result<std::vector<std::pair<std::int64_t, std::string>>> {
        std::vector<std::pair<std::int64_t, std::string>> out;
        db::Statement s(
            db,
            "SELECT a.id, a.path FROM slideshow_project_assets spa JOIN assets a ON a.id=spa.asset_id "
            "WHERE spa.collection_id=?1 AND " +
                audio_test() + " ORDER BY spa.position, spa.asset_id");
        s.bind(1, collection_id);
        while (s.step()) out.emplace_back(s.int64(0), s.text(1));
        return out;
      });
  if (!tracks) return tracks.error();
  SlideshowAudioSummary summary;
  for (const auto& [id, path] : *tracks) {
    auto duration = analyses.duration(path);
    if (!duration) return duration.error();
    auto silence = analyses.silence(id);
    if (!silence) return silence.error();
    auto loudness = analyses.loudness(id);
    if (!loudness) return loudness.error();
    summary.duration_seconds += *duration;
    // Held at zero per track: 10 s with silences of 6 s and 5 s adds 0, not -1, and so takes
    // nothing from the other tracks.
    summary.playable_seconds += std::max(0.0, *duration - silence->first - silence->second);
  }
  summary.tracks = tracks->size();
  return summary;
}

}  // namespace lumora::collections
