/*
 * Imports audio analysis results that another tool wrote as JSON and reads the stored record of an
 * asset back. A chosen file is read, checked as UTF-8 and parsed completely before the database is
 * opened, so a malformed entry stops the import before any row is touched. Each entry is then
 * matched to an audio asset by its path and merged into that asset's row, all within one
 * transaction. The position of a field in kFields ties the parser together: array entries, member
 * names and the slot functions all use it as the field number.
 */
#include "audio_analysis/external_analysis.h"

#include <array>

#include "catalog/database.h"
#include "core/file_types.h"
#include "core/json_errors.h"
#include "core/time.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/regular_file.h"
#include "runtime/runtime.h"

namespace lumora::audio_analysis {
namespace {

// Decides the accepted JSON type in put_field: a path must be a string, while numbers and texts
// may also be null.
enum class FieldKind { Path, Number, Text };

// The first name is the one that error messages use for the field, so it must not be left empty.
struct FieldSpelling {
  FieldKind kind;
  std::array<std::string_view, 3> names;  // accepted member names; unused places are empty
};

// The ten fields in the order of the array form of an entry.
constexpr std::array<FieldSpelling, 10> kFields{{
    {FieldKind::Path, {"path", "file", "filepath"}},
    {FieldKind::Number, {"bpm", "", ""}},
    {FieldKind::Number, {"tempo_confidence", "tempoConfidence", ""}},
    {FieldKind::Text, {"musical_key", "musicalKey", "key"}},
    {FieldKind::Text, {"musical_scale", "musicalScale", "scale"}},
    {FieldKind::Number, {"key_strength", "keyStrength", ""}},
    {FieldKind::Number, {"danceability", "", ""}},
    {FieldKind::Text, {"genre_labels", "genreLabels", "genre"}},
    {FieldKind::Text, {"mood_labels", "moodLabels", "mood"}},
    {FieldKind::Text, {"engine_version", "engineVersion", ""}},
}};

// Turns a member name into its position in kFields. The comparison is exact, including case.
std::optional<std::size_t> field_of_member(std::string_view name) {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    for (auto spelling : kFields[i].names) {
      // Skipping the unused places keeps a member whose name is the empty string from matching one
      // of them.
      if (!spelling.empty() && spelling == name) return i;
    }
  }
  return std::nullopt;
}

// The case numbers are positions in kFields, so reordering that table means changing them here and
// in text_slot. Each field of kind Number needs a case, because put_field dereferences the result
// without a check.
std::optional<double>* number_slot(ExternalAudioAnalysisEntry& e, std::size_t field) {
  switch (field) {
    case 1:
      return &e.bpm;
    case 2:
      return &e.tempo_confidence;
    case 5:
      return &e.key_strength;
    case 6:
      return &e.danceability;
    default:
      return nullptr;
  }
}

// The counterpart for the fields of kind Text, under the same condition: a missing case would give
// put_field a null pointer.
std::optional<std::string>* text_slot(ExternalAudioAnalysisEntry& e, std::size_t field) {
  switch (field) {
    case 3:
      return &e.musical_key;
    case 4:
      return &e.musical_scale;
    case 7:
      return &e.genre_labels;
    case 8:
      return &e.mood_labels;
    case 9:
      return &e.engine_version;
    default:
      return nullptr;
  }
}

// Stores one value of the entry; the error names what the value should have been.
Status put_field(ExternalAudioAnalysisEntry& entry, std::size_t field, const Json& value) {
  switch (kFields[field].kind) {
    case FieldKind::Path:
      if (!value.is_string()) return Error(json_type_error(value, "a string"));
      entry.path = value.get<std::string>();
      break;
    case FieldKind::Number:
      // Null counts as no value: the slot stays empty, and the merge later keeps what the row
      // already holds.
      if (value.is_null()) break;
      if (!value.is_number()) return Error(json_type_error(value, "a number"));
      *number_slot(entry, field) = value.get<double>();
      break;
    case FieldKind::Text:
      if (value.is_null()) break;
      if (!value.is_string()) return Error(json_type_error(value, "a string"));
      *text_slot(entry, field) = value.get<std::string>();
      break;
  }
  return success();
}

// Reads either form of an entry: an array by position or an object by member names. Both store
// their values through put_field, so the type rules are the same.
Result<ExternalAudioAnalysisEntry> read_entry(const Json& value) {
  ExternalAudioAnalysisEntry entry;
  if (value.is_array()) {
    // The array form has no names to go by, so a value that is not known must be given as null and
    // not left out.
    if (value.size() != kFields.size()) {
      return Error("invalid length " + std::to_string(value.size()) + ", expected an array of 10 values");
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (auto put = put_field(entry, i, value[i]); !put) {
        return Error("value " + std::to_string(i + 1) + ": " + put.error_message());
      }
    }
    return entry;
  }
  if (!value.is_object()) return Error(json_type_error(value, "an object or an array of 10 values"));
  // Holds, for each field, the member name that supplied it; empty means not seen yet. The views
  // point into the keys of the JSON value, which outlives this array.
  std::array<std::string_view, kFields.size()> given{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto field = field_of_member(it.key());
    if (!field) continue;  // members of other names are the tool's own business
    // The parser refuses the same key twice, but two spellings of one field are different keys. An
    // object with both "musical_key" and "key" is caught here, even if one of them is null.
    if (!given[*field].empty()) {
      return Error("duplicate field `" + std::string(kFields[*field].names[0]) + "` (given as `" +
                   std::string(given[*field]) + "` and `" + it.key() + "`)");
    }
    given[*field] = it.key();
    if (auto put = put_field(entry, *field, it.value()); !put) {
      return Error("`" + it.key() + "`: " + put.error_message());
    }
  }
  // Only the path is required, since it is what links the entry to an asset. The array form needs
  // no such check, as its first value has to be a string.
  if (given[0].empty()) return Error("missing field `path`");
  return entry;
}

constexpr std::string_view kNoShape =
    "data did not match any variant of ExternalAudioAnalysisDocument (an array of entries, or an object "
    "whose \"results\" is one)";

}  // namespace

Result<ExternalAudioAnalysisDocument> parse_external_audio_analysis(std::string_view text) {
  auto parsed = parse_json_unique_keys(text);
  if (!parsed) return parsed.error();
  // Points into the parsed tree instead of copying the list, so the tree must stay alive until the
  // loop has ended.
  const Json* list = &*parsed;
  if (list->is_object()) {
    auto results = list->find("results");
    if (results == list->end() || !results->is_array()) return Error(std::string(kNoShape));
    list = &*results;
  }
  if (!list->is_array()) return Error(std::string(kNoShape));
  ExternalAudioAnalysisDocument document;
  document.entries.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto entry = read_entry((*list)[i]);
    // Entries are counted from 1 in messages. A wrong type in the second value of the third entry,
    // in array form, reads "entry 3: value 2: ..." followed by the type error.
    if (!entry) return Error("entry " + std::to_string(i + 1) + ": " + entry.error_message());
    document.entries.push_back(std::move(entry).value());
  }
  return document;
}

LUMORA_JSON_FIELDS(AudioAnalysisImportResult, imported, skipped)

LUMORA_JSON_FIELDS(AudioAnalysisRecord, asset_id, bpm, tempo_confidence, musical_key, musical_scale,
                   key_strength, danceability, genre_labels, mood_labels, analyzed_at, basic_analyzed_at,
                   genre_mood_analyzed_at, engine_version, error)

const std::string_view kAudioAnalysisMergeSql =
    "INSERT INTO audio_analysis(asset_id,bpm,tempo_confidence,musical_key,musical_scale,key_strength,"
    "danceability,genre_labels,mood_labels,analyzed_at,basic_analyzed_at,genre_mood_analyzed_at,"
    "engine_version,error) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,CASE WHEN ?11 THEN ?10 ELSE NULL END,"
    "CASE WHEN ?12 THEN ?10 ELSE NULL END,COALESCE(?13,'extern'),NULL) ON CONFLICT(asset_id) DO UPDATE SET "
    "bpm=COALESCE(excluded.bpm,audio_analysis.bpm),"
    "tempo_confidence=COALESCE(excluded.tempo_confidence,audio_analysis.tempo_confidence),"
    "musical_key=COALESCE(excluded.musical_key,audio_analysis.musical_key),"
    "musical_scale=COALESCE(excluded.musical_scale,audio_analysis.musical_scale),"
    "key_strength=COALESCE(excluded.key_strength,audio_analysis.key_strength),"
    "danceability=COALESCE(excluded.danceability,audio_analysis.danceability),"
    "genre_labels=COALESCE(excluded.genre_labels,audio_analysis.genre_labels),"
    "mood_labels=COALESCE(excluded.mood_labels,audio_analysis.mood_labels),"
    "analyzed_at=excluded.analyzed_at,"
    "basic_analyzed_at=COALESCE(excluded.basic_analyzed_at,audio_analysis.basic_analyzed_at),"
    "genre_mood_analyzed_at=COALESCE(excluded.genre_mood_analyzed_at,audio_analysis.genre_mood_analyzed_at),"
    "engine_version=COALESCE(excluded.engine_version,audio_analysis.engine_version),error=NULL";

namespace {

// Built once, on first use. The path is compared as it stands, so a differently written path to
// the same file finds nothing; an asset whose extension is not an audio one is not found either.
const std::string& audio_asset_by_path_sql() {
  static const std::string sql =
      "SELECT id FROM assets WHERE path=?1 AND lower(extension) IN " + extension_sql_list(MediaKind::Audio);
  return sql;
}

}  // namespace

Result<AudioAnalysisImportResult> import_external_audio_analysis_file(const CatalogState& state,
                                                                      const std::string& path) {
  auto text = platform::read_regular_file(path, platform::kManifestFileLimit);
  if (!text) return Error("Analyse-Datei konnte nicht gelesen werden: " + text.error_message());
  if (!is_valid_utf8(*text)) {
    return Error("Analyse-Datei konnte nicht gelesen werden: the file is not valid UTF-8 text");
  }
  // An empty list is a valid document and ends in a result of 0 imported and 0 skipped.
  auto document = parse_external_audio_analysis(*text);
  if (!document) return Error("Analyse-Datei ist kein gültiges JSON: " + document.error_message());

  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    // Deferred: the write lock is taken at the first write, after the lookups of the first entries.
    db::Transaction transaction(*db, db::Transaction::Kind::Deferred);
    // One time for the whole import, so all rows merged by it carry the same analyzed_at.
    const std::int64_t now = now_timestamp();
    db::Statement find(*db, audio_asset_by_path_sql());
    // Where an entry gives no measured value, the COALESCE terms keep the stored one, so files
    // covering different fields can be imported one after the other. The stored error is cleared.
    db::Statement merge(*db, kAudioAnalysisMergeSql);
    AudioAnalysisImportResult result;
    for (const auto& e : document->entries) {
      // A statement that has been stepped must be reset before SQLite accepts new bindings; this
      // also holds for the merge below.
      find.reset();
      find.bind(1, e.path);
      if (!find.step()) {
        // A path without a matching audio asset is counted and passed over; it does not fail the
        // import.
        ++result.skipped;
        continue;
      }
      const std::int64_t asset_id = find.int64(0);
      // The two flags decide which group's time is renewed. An entry with only bpm 128 sets basic,
      // so basic_analyzed_at becomes now while genre_mood_analyzed_at keeps its stored value.
      // Danceability belongs to the second group.
      const bool basic = e.bpm || e.tempo_confidence || e.musical_key || e.musical_scale || e.key_strength;
      const bool genre_mood = e.danceability || e.genre_labels || e.mood_labels;
      merge.reset();
      // The order must follow the numbered parameters of the SQL: now is ?10, which all three
      // times use, the two flags are ?11 and ?12, and the engine version is ?13.
      merge.bind_all(asset_id, e.bpm, e.tempo_confidence, e.musical_key, e.musical_scale, e.key_strength,
                     e.danceability, e.genre_labels, e.mood_labels, now, basic, genre_mood, e.engine_version);
      merge.run();
      // Counts entries, not assets: two entries for the same path add 2, and the values of the
      // later one win where both give them.
      ++result.imported;
    }
    // Reached only after the last entry has been merged or skipped.
    transaction.commit();
    return result;
  });
}

Result<std::optional<AudioAnalysisImportResult>> import_external_audio_analysis(runtime::Runtime& app,
                                                                                const CatalogState& state) {
  auto dialogs = app.try_state<platform::DialogProvider>();
  if (!dialogs) return Error("Die Dateiauswahl ist nicht verfügbar.");
  platform::OpenFilesDialog dialog;
  dialog.title = "Externe Audioanalyse importieren";
  dialog.multiple = false;
  dialog.filters = {{"Audioanalyse JSON", {"*.json"}}};
  auto chosen = dialogs->open_files(dialog);
  // Closing the dialog without a choice is a success without a result, which the caller can tell
  // from an error and from an import that matched nothing.
  if (chosen.empty()) return std::optional<AudioAnalysisImportResult>();
  auto imported = import_external_audio_analysis_file(state, chosen.front());
  if (!imported) return imported.error();
  return std::optional<AudioAnalysisImportResult>(*imported);
}

Result<std::optional<AudioAnalysisRecord>> audio_analysis(const CatalogState& state, std::int64_t asset_id) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&]() -> std::optional<AudioAnalysisRecord> {
    db::Statement s(*db,
                    "SELECT asset_id, bpm, tempo_confidence, musical_key, musical_scale, key_strength, "
                    "danceability, genre_labels, mood_labels, analyzed_at, basic_analyzed_at, "
                    "genre_mood_analyzed_at, engine_version, error FROM audio_analysis WHERE asset_id=?1");
    s.bind(1, asset_id);
    // An asset without an analysis row gives an empty optional, not an error.
    if (!s.step()) return std::nullopt;
    AudioAnalysisRecord r;
    // The column numbers follow the SELECT list, so a column added in the middle shifts all those
    // after it.
    r.asset_id = s.int64(0);
    r.bpm = s.opt_real(1);
    r.tempo_confidence = s.opt_real(2);
    r.musical_key = s.opt_text(3);
    r.musical_scale = s.opt_text(4);
    r.key_strength = s.opt_real(5);
    r.danceability = s.opt_real(6);
    r.genre_labels = s.opt_text(7);
    r.mood_labels = s.opt_text(8);
    r.analyzed_at = s.opt_int64(9);
    r.basic_analyzed_at = s.opt_int64(10);
    r.genre_mood_analyzed_at = s.opt_int64(11);
    r.engine_version = s.opt_text(12);
    r.error = s.opt_text(13);
    return r;
  });
}

}  // namespace lumora::audio_analysis
