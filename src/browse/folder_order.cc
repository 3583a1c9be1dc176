/*
 * Turns a drag, or a complete list of ids, into the stored order of one folder. A drag reads the
 * folder's scope, rebases it if the caller passes an order, lets drag_reorder work out the new
 * sequence and hands that to store_folder_asset_order; a complete list goes there directly.
 * Refused input comes back as a German message before anything is written.
 */
#include "browse/folder_order.h"

#include "browse/asset_lookup.h"
#include "catalog/collections.h"
#include "catalog/database.h"
#include "core/paths.h"

namespace lumora::browse {
namespace {

constexpr std::string_view kNotInFolder = "Die gezogenen Dateien gehören nicht zu diesem Ordner";
constexpr std::string_view kTargetMissing = "Zieldatei nicht in diesem Ordner gefunden";
constexpr std::string_view kNulInPath = "Der Ordnerpfad darf kein Nullzeichen enthalten";

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The ids of `initial` that are in `base`, each once, in the order of `initial`, then the rest of
// `base` in its own order.
std::vector<std::int64_t> rebase(const std::vector<std::int64_t>& base,
                                 const std::vector<std::int64_t>& initial) {
  IdSet in_scope;
  collect_ids_into_set(in_scope, base);
  IdSet placed;
  std::vector<std::int64_t> out;
  out.reserve(base.size());
  for (std::int64_t id : initial) {
    // An id outside the scope or already placed is dropped: base 1, 2, 3, 4 with initial 3, 9, 3,
    // 1 gives 3, 1 here, and the loop below adds 2, 4.
    if (in_scope.count(id) && placed.insert(id).second) out.push_back(id);
  }
  for (std::int64_t id : base) {
    if (!placed.count(id)) out.push_back(id);
  }
  return out;
}

}  // namespace

Status store_folder_asset_order(db::Connection& db, std::string_view folder_path,
                                const std::vector<std::int64_t>& asset_ids) {
  const std::string key = folder_order_key(folder_path);
  return catch_error([&] {
    db::Transaction tx(db, db::Transaction::Kind::Deferred);
    // Deleting in the same transaction as the inserts means a failing insert also brings the old
    // rows back. An empty list leaves the folder without a stored order.
    db::execute(db, "DELETE FROM folder_asset_order WHERE folder_path=?1", key);
    db::Statement insert(
        db, "INSERT INTO folder_asset_order(folder_path, asset_id, position) VALUES(?1, ?2, ?3)");
    for (std::size_t i = 0; i < asset_ids.size(); ++i) {
      insert.bind(1, key).bind(2, asset_ids[i]).bind(3, static_cast<std::int64_t>(i));
      insert.run();
      // SQLite refuses new bindings on a stepped statement until it is reset.
      insert.reset();
    }
    tx.commit();
    return Unit{};
  });
}

Status reorder_folder_asset_ids(const std::string& db_path, const std::string& folder_path,
                                const std::vector<std::int64_t>& asset_ids, std::int64_t target_asset_id,
                                bool place_after, bool include_subfolders,
                                const std::optional<std::vector<std::int64_t>>& initial_order) {
  if (holds_nul(folder_path)) return Error(std::string(kNulInPath));
  auto db = open_database(db_path);
  if (!db) return db.error();
  auto base = folder_scope_asset_ids(*db, folder_path, include_subfolders);
  if (!base) return base.error();
  if (initial_order) *base = rebase(*base, *initial_order);
  auto drag = drag_reorder(*base, asset_ids, target_asset_id, place_after);
  // Tested first, so a drop onto one of the dragged items succeeds without a write, even if
  // another dragged id is outside the scope.
  if (drag.target_dragged) return success();
  // One stray id refuses the whole drag: three dragged with two found in the scope stores nothing.
  if (drag.moved.empty() || drag.moved.size() != drag.dragged_count) return Error(std::string(kNotInFolder));
  if (!drag.order) return Error(std::string(kTargetMissing));
  // The key does not depend on include_subfolders, so a drag without subfolders also removes
  // positions stored earlier for media in them.
  return store_folder_asset_order(*db, folder_path, *drag.order);
}

Status reorder_folder_assets(const CatalogState& state, const std::string& folder_path,
                             bool include_subfolders, const std::vector<std::int64_t>& asset_ids,
                             std::int64_t target_asset_id, bool place_after,
                             const std::optional<std::vector<std::int64_t>>& initial_order) {
  // The two signatures place include_subfolders differently; it and place_after are both bool, so
  // a swap would still compile.
  return reorder_folder_asset_ids(state.db_path, folder_path, asset_ids, target_asset_id, place_after,
                                  include_subfolders, initial_order);
}

Status set_folder_asset_order(const CatalogState& state, const std::string& folder_path,
                              const std::vector<std::int64_t>& asset_ids) {
  if (holds_nul(folder_path)) return Error(std::string(kNulInPath));
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return store_folder_asset_order(*db, folder_path, asset_ids);
}

}  // namespace lumora::browse
