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
// 1000 bytes. With `substring_index` the name words of three characters and more look their candidates
// up in the catalogue's trigram index (`asset_name_trigrams`); the matches stay the same.
Result<std::vector<SqlFragment>> search_conditions(std::string_view query, bool substring_index = false);

// The trigram index's queries of the name words of a search, one list per "|" group, when every group
// has a word the index can answer; nothing otherwise. A group's hits are among the candidates of each
// of its words.
std::optional<std::vector<std::vector<std::string>>> name_word_candidates(std::string_view query);

// The same as one query of the index: the "|" groups' lists of words joined with OR.
std::optional<std::string> name_word_match(std::string_view query);

// How a name word's condition that looks up the trigram index begins.
inline constexpr std::string_view kTrigramCandidates =
    "(a.id IN (SELECT rowid FROM asset_name_trigrams WHERE asset_name_trigrams MATCH ?)";

// parse_duration_text (core/text.h) reads the durations of "dauer:" comparisons.
using lumora::parse_duration_text;

}  // namespace lumora::browse
