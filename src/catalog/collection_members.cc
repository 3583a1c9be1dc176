/*
 * Finds the collections that hold given assets and deletes collections that have become empty.
 * Both functions work on the caller's connection and begin no transaction, so the caller decides
 * what happens atomically. The lookup reads node_assets, so it has to run before the memberships
 * are deleted, and the pruning after that.
 */
#include "catalog/collection_members.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

namespace lumora {

namespace {
// SQLite limits the parameters of one statement, so long id lists are split.
constexpr std::size_t kIdsPerStatement = 500;
}

std::vector<std::int64_t> collections_containing_assets(db::Connection& db,
                                                        const std::vector<std::int64_t>& asset_ids) {
  std::set<std::int64_t> found;
  for (std::size_t start = 0; start < asset_ids.size(); start += kIdsPerStatement) {
    std::size_t n = std::min(kIdsPerStatement, asset_ids.size() - start);
    // Builds n question marks joined by commas: n = 3 gives five characters, "?,?,?". The loop
    // condition guarantees n >= 1, so 2 * n - 1 cannot wrap.
    std::string marks(2 * n - 1, ',');
    for (std::size_t i = 0; i < n; ++i) marks[2 * i] = '?';
    db::Statement s(db, "SELECT DISTINCT node_id FROM node_assets WHERE asset_id IN (" + marks + ")");
    for (std::size_t i = 0; i < n; ++i) s.bind(static_cast<int>(i + 1), asset_ids[start + i]);
    while (s.step()) found.insert(s.int64(0));
  }
  return {found.begin(), found.end()};
}

void prune_empty_collection_nodes(db::Connection& db, const std::vector<std::int64_t>& collection_ids) {
  db::Statement parent_of(db, "SELECT parent_id FROM nodes WHERE id=?1");
  db::Statement is_empty(db,
                         "SELECT NOT EXISTS(SELECT 1 FROM node_assets WHERE node_id=?1) AND "
                         "NOT EXISTS(SELECT 1 FROM nodes WHERE parent_id=?1)");
  db::Statement remove(db, "DELETE FROM nodes WHERE id=?1");
  for (std::int64_t start : collection_ids) {
    std::optional<std::int64_t> node = start;
    while (node) {
      parent_of.reset();
      parent_of.bind(1, *node);
      if (!parent_of.step()) break;  // gone already, with an earlier one of the list
      // The parent must be read before the delete, because afterwards the row that names it is
      // gone.
      std::optional<std::int64_t> parent = parent_of.opt_int64(0);
      parent_of.reset();
      is_empty.reset();
      is_empty.bind(1, *node);
      bool empty = is_empty.step() && is_empty.int64(0) != 0;
      is_empty.reset();
      if (!empty) break;
      remove.reset();
      remove.bind(1, *node);
      remove.run();
      // Climbs one level: the deletion may have emptied the parent, which gets the same test next.
      node = parent;
    }
  }
}

}  // namespace lumora
