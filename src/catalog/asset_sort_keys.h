// The two browser sort keys that come from an item's audio tags, kept in the assets row itself so the
// track-title and duration orders page from an index instead of joining the tags of every item.
//
// `track_title_sort` holds the non-empty tag title (NULL otherwise; the order falls back to the file
// name), `duration_sort` the tag duration in whole seconds as the browser reads "m:ss" texts (NULL for
// a missing tag or one without ":"). Whoever writes audio_metadata calls refresh_asset_sort_keys
// afterwards, in the same transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/sqlite.h"

namespace lumora {

// Seconds of a duration text column as SQL: 60 × the integer before the first ":" plus the integer
// value of the rest; NULL when the text has no ":".
std::string duration_seconds_sql(std::string_view column);

// Recomputes both keys of one item from its audio_metadata row (both NULL without one). Throws
// SQLite's text.
void refresh_asset_sort_keys(db::Connection& db, std::int64_t asset_id);

}  // namespace lumora
