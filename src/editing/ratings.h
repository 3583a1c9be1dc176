// Ratings and hand-entered capture dates: one field of asset rows changed in place. The dates are kept
// as the user typed them (a year, a month of a year or a day), never normalised.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/result.h"

namespace lumora::editing {

inline constexpr const char* kRatingOutOfRange = "Die Bewertung muss zwischen 0 und 5 liegen";
inline constexpr const char* kManualDateFormat = "Datum bitte als TT.MM.JJJJ, MM.JJJJ oder JJJJ eingeben";

// Gives one asset a rating of 0 to 5; an id without a row changes nothing and is no error.
Status set_rating(const CatalogState& state, std::int64_t id, std::int64_t rating);

// What a typed date is stored as: the text trimmed of Unicode white space, or nullopt for an empty
// one. By its length in bytes it must be a year (4 ASCII digits), a month ("MM.JJJJ", 7 bytes, read
// as the first of that month) or a day ("TT.MM.JJJJ", 10 bytes) that exists in the proleptic
// Gregorian calendar. The day and month forms are read as a date library reads "%d.%m.%Y": days and
// months of one or two digits, a year of up to four digits or a signed one of any length, white space
// allowed before every number; so "01. 2.2024" and "01.2.+2024" pass and are kept as typed.
Result<std::optional<std::string>> parse_manual_date(std::string_view typed);

// Sets (or, for an empty text, clears) the manual date of every given asset in one transaction; a
// failure on any row leaves them all as they were.
Status set_asset_manual_date(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                             const std::string& date);

}  // namespace lumora::editing
