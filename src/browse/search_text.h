// The search field's language. Words before the first "*" look in file names and paths; after it,
// words look in every metadata field, and field words ("ort", "kamera", "Breite", "Laufzeit" …) look in
// one field or compare numbers. "|" separates alternatives, white space joins words with AND.
//
// Every word is bound as a value and escaped for LIKE, so "%" and "_" match themselves.
#pragma once

#include "core/text.h"

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "browse/asset_query.h"
#include "core/result.h"

namespace lumora::browse {

enum class FieldKind { Text, Pixel, Duration, Codec, Container };

struct FieldTarget {
  FieldKind kind;
  std::string_view expression;  // the SQL expression for Text and Pixel fields
  std::string_view label;       // "Breite" or "Höhe" for Pixel fields
};

// The field a word names (case ignored, trailing colons removed), if any. English names need their
// colon ("title:"); German ones work with or without.
std::optional<FieldTarget> asset_field_expression(std::string_view word);

// The name-part condition and the metadata-part condition of a search text, each present only when
// that part has words, with their values in placeholder order. Fails with a German message when a
// field lacks its value or a comparison cannot be read, and before building anything when the text
// has more than 131,072 bytes, more than 100 words, more than 100 comparisons, or a word of more than
// 1000 bytes. With `substring_index` the name words with a run of three characters and more without "/"
// look their candidates up in the catalogue's trigram indexes of file names (`asset_file_name_trigrams`)
// and of folders' paths (`folder_name_trigrams`), and with `with_trash` take every trashed item for
// one; the matches stay the same.
Result<std::vector<SqlFragment>> search_conditions(std::string_view query, bool substring_index = false,
                                                   bool with_trash = false);

// What the indexes narrow the name words of a search to, when every "|" group has a word they can
// answer: per group the file name index's query of its words' runs, all of them at once; and the
// folder index's query of every such run. A group's hits are among the items the file name index finds
// for its query or that lie below a folder that the folder index finds for one of its runs.
struct NameWordCandidates {
  std::vector<std::string> file_name_queries;
  std::vector<std::string> folder_queries;
};
std::optional<NameWordCandidates> name_word_candidates(std::string_view query);

// Those candidates as one statement of distinct ids (column `id`), with the trashed items where the
// scope may hold them: the folder counts, and so the folder index, leave their folders out.
SqlFragment name_word_candidate_ids(const NameWordCandidates& candidates, bool with_trash);

// How the candidates of name words begin.
inline constexpr std::string_view kTrigramCandidates =
    "SELECT rowid AS id FROM asset_file_name_trigrams WHERE asset_file_name_trigrams MATCH ?";

// parse_duration_text (core/text.h) reads the durations of "dauer:" comparisons.
using lumora::parse_duration_text;

}  // namespace lumora::browse
