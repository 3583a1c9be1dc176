// Musical features of audio files imported from an outside analysis tool, and the stored values of
// one file.
//
// The catalogue computes no tempo, key or genre itself. A tool writes a JSON file: an array of
// entries, or an object whose "results" holds that array. Each entry names a file by its exact path
// and may give tempo, key, danceability, genre and mood values; an entry is an object (several
// spellings of each member accepted) or an array of the ten values in field order. The reader is
// strict: a key twice anywhere, a field given under two of its names, a number written as a string
// or a label list written as an array make the whole file invalid, so an import writes all of its
// entries or none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::runtime {
class Runtime;
}

namespace lumora::audio_analysis {

struct ExternalAudioAnalysisEntry {
  std::string path;
  std::optional<double> bpm;
  std::optional<double> tempo_confidence;
  std::optional<std::string> musical_key;
  std::optional<std::string> musical_scale;
  std::optional<double> key_strength;
  std::optional<double> danceability;
  std::optional<std::string> genre_labels;
  std::optional<std::string> mood_labels;
  std::optional<std::string> engine_version;

  bool operator==(const ExternalAudioAnalysisEntry&) const = default;
};

// The entries of the file in file order, whichever of the two shapes it had.
struct ExternalAudioAnalysisDocument {
  std::vector<ExternalAudioAnalysisEntry> entries;
};

// The document, or the reader's description of the first fault (the JSON parser's text, or which
// entry broke which rule).
Result<ExternalAudioAnalysisDocument> parse_external_audio_analysis(std::string_view text);

struct AudioAnalysisImportResult {
  std::uint64_t imported = 0;
  std::uint64_t skipped = 0;  // entries whose path names no catalogued audio file
};
void to_json(Json& out, const AudioAnalysisImportResult& result);

// One row of audio_analysis as the page reads it.
struct AudioAnalysisRecord {
  std::int64_t asset_id = 0;
  std::optional<double> bpm;
  std::optional<double> tempo_confidence;
  std::optional<std::string> musical_key;
  std::optional<std::string> musical_scale;
  std::optional<double> key_strength;
  std::optional<double> danceability;
  std::optional<std::string> genre_labels;
  std::optional<std::string> mood_labels;
  std::optional<std::int64_t> analyzed_at;
  std::optional<std::int64_t> basic_analyzed_at;
  std::optional<std::int64_t> genre_mood_analyzed_at;
  std::optional<std::string> engine_version;
  std::optional<std::string> error;
};
void to_json(Json& out, const AudioAnalysisRecord& record);

// Merges one entry into its row: ?1 the asset id, ?2 to ?9 the entry's values in field order, ?10 the
// import time, ?11 and ?12 whether the entry carries tempo-or-key and danceability-genre-or-mood
// values, ?13 its engine version. A new row takes the given values; an existing one keeps what the
// entry does not give, and each partial time moves only when the entry carries values of its group.
extern const std::string_view kAudioAnalysisMergeSql;

// Imports the analysis file at `path`: each entry is matched to an audio asset by its exact path and
// merged into its row, all in one transaction that a failure rolls back.
Result<AudioAnalysisImportResult> import_external_audio_analysis_file(const CatalogState& state,
                                                                      const std::string& path);

// Commands.

// Asks for the file with the open dialog; nothing when the user chose none.
Result<std::optional<AudioAnalysisImportResult>> import_external_audio_analysis(runtime::Runtime& app,
                                                                                const CatalogState& state);
// The stored analysis of the asset, nothing without a row.
Result<std::optional<AudioAnalysisRecord>> audio_analysis(const CatalogState& state, std::int64_t asset_id);

}  // namespace lumora::audio_analysis
