/*
 * Turns typed keyword text into the one list stored per asset, and edits, reads and restores those
 * lists. Both edit commands check their input before the database is opened, then hand
 * rewrite_keywords a function that maps an asset's old text to its new column value. That value
 * comes from parse_keyword_list and then stored_keyword_list, so the whole column is normalised
 * even where the edit touched one word. Snapshots go round this path: their text is neither split
 * nor checked, and has to be taken before the edit it should undo.
 */
#include "editing/keywords.h"

#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "catalog/database.h"
#include "core/json_errors.h"
#include "core/unicode_case.h"
#include "core/unicode_text.h"

namespace lumora::editing {
namespace {

constexpr std::string_view kSnapshotType = "struct AssetKeywordSnapshot";

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The list without a keyword whose lower case came earlier, in the given order.
std::vector<std::string> without_repeats(std::vector<std::string> keywords) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  out.reserve(keywords.size());
  for (auto& keyword : keywords) {
    // The lower-case key is built before the move, and insert() reports false for a key already
    // there: "Sea", "sea", "Sky" gives "Sea", "Sky".
    if (seen.insert(unicode_full_lower(keyword)).second) out.push_back(std::move(keyword));
  }
  return out;
}

std::vector<std::string> concatenated(std::vector<std::string> first,
                                      const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Runs `new_value(old)` for every id in one deferred transaction and writes its answer; `old` is the
// stored text (empty for NULL or a missing row), read only when `reads_old` is set. Each statement is
// prepared once for the whole selection.
template <class NewValue>
Status rewrite_keywords(const CatalogState& state, const std::vector<std::int64_t>& asset_ids, bool reads_old,
                        NewValue&& new_value) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    // An immediate transaction takes SQLite's write lock at the start, so no other connection can
    // change a list between the SELECT that reads it and the UPDATE that replaces it.
    db::Transaction tx(*db, db::Transaction::Kind::Immediate);
    std::optional<db::Statement> select;
    if (reads_old) select.emplace(*db, "SELECT keywords FROM assets WHERE id=?1");
    db::Statement update(*db, "UPDATE assets SET keywords=?1 WHERE id=?2");
    for (std::int64_t id : asset_ids) {
      std::string old;
      if (select) {
        select->bind(1, id);
        if (select->step()) old = select->text(0);
        // SQLite refuses new bindings on a statement that was stepped and not reset, so both
        // statements are reset in each round; `old` already has its own copy of the text.
        select->reset();
      }
      // For an id without a row `new_value` still runs, on the empty text, and the UPDATE then
      // matches nothing.
      update.bind(1, new_value(old)).bind(2, id);
      update.run();
      update.reset();
    }
    tx.commit();
    return Unit{};
  });
}

// An integer as the command arguments read one: a whole double within a double's exact range counts,
// since the page has only doubles.
std::int64_t snapshot_id(const Json& value) {
  // is_number_integer() is true for unsigned values too, so they are tested first: one above
  // INT64_MAX reaches the throw below and cannot wrap to a negative id.
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) return value.get<std::int64_t>();
  } else if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // 3.0 passes and 3.5 does not; NaN fails the first test, infinity the second.
    if (d == std::floor(d) && std::fabs(d) <= 9007199254740992.0) return static_cast<std::int64_t>(d);
  }
  throw Error(json_type_error(value, "i64"));
}

std::optional<std::string> snapshot_keywords(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw Error(json_type_error(value, "a string"));
  return value.get<std::string>();
}

}  // namespace

LUMORA_JSON_FIELDS(AssetKeywordSnapshot, id, keywords)

void from_json(const Json& in, AssetKeywordSnapshot& snapshot) {
  if (in.is_array()) {
    if (in.size() < 2) {
      throw Error("invalid length " + std::to_string(in.size()) + ", expected " + std::string(kSnapshotType) +
                  " with 2 elements");
    }
    if (in.size() > 2) {
      throw Error("invalid length " + std::to_string(in.size()) + ", expected fewer elements in array");
    }
    snapshot.id = snapshot_id(in[0]);
    snapshot.keywords = snapshot_keywords(in[1]);
    return;
  }
  if (!in.is_object()) throw Error(json_type_error(in, kSnapshotType));
  auto id = in.find("id");
  if (id == in.end()) throw Error("missing field `id`");
  snapshot.id = snapshot_id(*id);
  auto keywords = in.find("keywords");
  snapshot.keywords = keywords == in.end() ? std::nullopt : snapshot_keywords(*keywords);
}

std::vector<std::string> parse_keyword_list(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // After the last piece `start` is size + 1, which ends the loop. For "a," there is one more
  // round with `start` at 2, whose empty piece is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(",;\n", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = trim_unicode(text.substr(start, end - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    start = end + 1;
  }
  return without_repeats(std::move(pieces));
}

std::optional<std::string> stored_keyword_list(const std::vector<std::string>& keywords) {
  if (keywords.empty()) return std::nullopt;
  return join(keywords, ", ");
}

Status set_asset_keywords(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                          const std::string& keywords, bool append) {
  if (asset_ids.empty()) return Unit{};
  if (holds_nul(keywords)) return Error(kKeywordHoldsNul);
  if (!append) {
    // Without `append` the answer is the same for every asset, so it is worked out once and the
    // old texts are not read; text without a keyword clears the column to NULL.
    const auto stored = stored_keyword_list(parse_keyword_list(keywords));
    return rewrite_keywords(state, asset_ids, false, [&](const std::string&) { return stored; });
  }
  // The old text is parsed again with the new one, so repeats across both and its own odd forms go.
  return rewrite_keywords(state, asset_ids, true, [&](const std::string& old) {
    // The old text stands first, so the asset's own spelling wins: "A, B" with "b, C" gives "A, B,
    // C". An empty old text only adds an empty first piece, which is dropped.
    return stored_keyword_list(parse_keyword_list(old + ", " + keywords));
  });
}

Status modify_asset_keywords(const CatalogState& state, const std::vector<std::int64_t>& asset_ids,
                             const std::string& previous, const std::string& replacement) {
  if (asset_ids.empty()) return Unit{};
  if (holds_nul(previous) || holds_nul(replacement)) return Error(kKeywordHoldsNul);
  const auto old_words = parse_keyword_list(previous);
  const auto new_words = parse_keyword_list(replacement);
  if (old_words.empty() && new_words.empty()) return Error(kNoKeywordGiven);
  // The counts are compared after repeats are dropped: "A, a" against "X, Y" is one against two
  // and is refused.
  if (!old_words.empty() && !new_words.empty() && old_words.size() != new_words.size())
    return Error(kKeywordCountsDiffer);

  // Each keyword of `previous` by its lower case, with its place (the same place in `replacement`).
  std::unordered_map<std::string, std::size_t> place_of_old;
  for (std::size_t i = 0; i < old_words.size(); ++i)
    place_of_old.emplace(unicode_full_lower(old_words[i]), i);

  return rewrite_keywords(state, asset_ids, true, [&](const std::string& old) {
    auto current = parse_keyword_list(old);
    if (new_words.empty()) {
      std::vector<std::string> kept;
      for (auto& keyword : current) {
        if (!place_of_old.contains(unicode_full_lower(keyword))) kept.push_back(std::move(keyword));
      }
      return stored_keyword_list(kept);
    }
    // The asset's own words go first, so adding "sea" to "Sea, Sky" leaves "Sea, Sky".
    if (old_words.empty())
      return stored_keyword_list(without_repeats(concatenated(std::move(current), new_words)));
    for (auto& keyword : current) {
      auto found = place_of_old.find(unicode_full_lower(keyword));
      // Each stored keyword is looked up once, by its old form, so a swap works: exchanging "A, B"
      // for "B, A" turns a stored "A, B, C" into "B, A, C".
      if (found != place_of_old.end()) keyword = new_words[found->second];
    }
    // An exchanged keyword that now equals another one stays only at its first place.
    return stored_keyword_list(without_repeats(std::move(current)));
  });
}

Result<std::vector<AssetKeywordSnapshot>> asset_keyword_snapshots(
    const CatalogState& state, const std::vector<std::int64_t>& asset_ids) {
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    db::Statement select(*db, "SELECT keywords FROM assets WHERE id=?1");
    std::vector<AssetKeywordSnapshot> out;
    out.reserve(asset_ids.size());
    for (std::int64_t id : asset_ids) {
      select.bind(1, id);
      // An asset whose column is NULL still gets a snapshot; an id without a row gets none, so the
      // answer can be shorter than `asset_ids`.
      if (select.step()) out.push_back({id, select.opt_text(0)});
      select.reset();
    }
    return out;
  });
}

Status restore_asset_keyword_snapshots(const CatalogState& state,
                                       const std::vector<AssetKeywordSnapshot>& snapshots) {
  // Written back as taken, a NUL included: an undo gives back exactly what the column held.
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    db::Transaction tx(*db, db::Transaction::Kind::Deferred);
    db::Statement update(*db, "UPDATE assets SET keywords=?1 WHERE id=?2");
    for (const auto& snapshot : snapshots) {
      update.bind(1, snapshot.keywords).bind(2, snapshot.id);
      update.run();
      update.reset();
    }
    tx.commit();
    return Unit{};
  });
}

}  // namespace lumora::editing
