// Keywords: free words on media, kept in the column `keywords` as one list joined with ", ". Entered
// text is split at commas, semicolons and line feeds, trimmed, and cleared of repeats that differ only
// in letter case (the first spelling wins); an empty list is stored as NULL. Undo works with
// snapshots of the stored text, which are written back byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_state.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora::editing {

inline constexpr const char* kNoKeywordGiven = "Bitte mindestens ein Schlagwort eingeben";
inline constexpr const char* kKeywordCountsDiffer =
    "Zum Ändern müssen „Bisher“ und „Neu“ gleich viele Schlagworte enthalten";
inline constexpr const char* kKeywordHoldsNul = "Schlagworte dürfen kein Nullzeichen enthalten";

// The keyword state of one asset at one moment: the column exactly as stored, nullopt for NULL.
struct AssetKeywordSnapshot {
  std::int64_t id = 0;
  std::optional<std::string> keywords;
  bool operator==(const AssetKeywordSnapshot&) const = default;
};

void to_json(Json& out, const AssetKeywordSnapshot& snapshot);
// Reads {"id": …, "keywords": …} (keywords may be a string, null or absent; other keys are ignored) or
// the pair [id, keywords].
void from_json(const Json& in, AssetKeywordSnapshot& snapshot);

// The keywords of a text in the order given: pieces between ",", ";" and line feeds, trimmed of
// Unicode white space, empty ones dropped, and a piece whose full lower case was seen before dropped.
std::vector<std::string> parse_keyword_list(std::string_view text);

// The column value of a list: joined with ", ", or nullopt when it is empty.
std::optional<std::string> stored_keyword_list(const std::vector<std::string>& keywords);

// Replaces the keywords of every given asset with those of `keywords`, or with `append` adds them
// after each asset's own. One transaction; ids without a row are passed over.
Status set_asset_keywords(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                          const std::string& keywords, bool append);

// Removes the keywords of `previous` (when `replacement` is empty), adds those of `replacement` (when
// `previous` is empty), or exchanges each keyword of `previous` for the one at its place in
// `replacement`, across the given assets, keeping their other keywords in place.
Status modify_asset_keywords(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                             const std::string& previous, const std::string& replacement);

// The stored keyword text of each given asset that has a row, in the order of the ids.
Result<std::vector<AssetKeywordSnapshot>> asset_keyword_snapshots(const CatalogState& state,
                                                                  const std::vector<std::int64_t>& asset_ids);

// Writes the snapshots' texts back unchanged, in one transaction.
Status restore_asset_keyword_snapshots(const CatalogState& state,
                                       const std::vector<AssetKeywordSnapshot>& snapshots);

}  // namespace lumora::editing
