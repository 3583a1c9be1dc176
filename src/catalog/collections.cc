/*
 * Manages the collection tree, the membership of assets in collections and their manual order.
 * Commands that write go through with_catalog, which opens a connection of their own and turns
 * thrown errors into results, while the listing commands lease a pooled read connection. Functions
 * that take a db::Connection run on the caller's connection and throw. Order is kept as a position
 * column: a reorder works out the complete sequence in memory and writes it back as 0 … n-1 in one
 * transaction. Moves within the tree pass cycle_guard first, because the recursive queries rely on
 * a tree without loops.
 */
#include "catalog/collections.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "catalog/database.h"
#include "core/time.h"
#include "core/utf8.h"

namespace lumora {

namespace {

// Upper bound for the ids bound in one IN list, as SQLite limits the parameters of a statement.
constexpr std::size_t kIdsPerStatement = 500;

constexpr std::string_view kEmptyName = "Der Sammlungsname darf nicht leer sein";
constexpr std::string_view kNulInName = "Der Sammlungsname darf kein Nullzeichen enthalten";
constexpr std::string_view kNotFound = "Sammlung nicht gefunden";
constexpr std::string_view kIntoItself = "Eine Sammlung kann nicht in sich selbst verschoben werden";
constexpr std::string_view kIntoOwnChild =
    "Eine Sammlung kann nicht in einen eigenen Unterordner verschoben werden";
constexpr std::string_view kNotMembers = "Die gezogenen Medien gehören nicht zu dieser Sammlung";
constexpr std::string_view kTargetMissing = "Zielbild nicht in der Sammlung gefunden";

// A NUL would be stored, but every later comparison and the page would see a shortened name.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Runs `body` (connection → Result) on a connection of its own to the catalogue; a thrown database
// error becomes the answer.
template <class Body>
auto with_catalog(const CatalogState& state, Body&& body) -> decltype(body(std::declval<db::Connection&>())) {
  // If the open fails, body does not run and the open error is the answer.
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_result([&] { return body(*db); });
}

// Refuses a move into the collection itself or below it, before anything is written.
Status cycle_guard(db::Connection& db, std::int64_t node_id, std::optional<std::int64_t> parent_id,
                   std::optional<std::int64_t> target_id) {
  // An empty optional equals no id, so a move to the top level or without a target passes here.
  // The target is checked as well, since a collection cannot be placed before or after itself.
  if (parent_id == node_id || target_id == node_id) return Error(std::string(kIntoItself));
  if (parent_id && is_collection_descendant(db, node_id, *parent_id))
    return Error(std::string(kIntoOwnChild));
  return success();
}

// Writes the positions 0 … n-1 of `order` into the collection's memberships.
void write_member_positions(db::Connection& db, std::int64_t node_id,
                            const std::vector<std::int64_t>& order) {
  db::Statement update(db, "UPDATE node_assets SET position=?1 WHERE node_id=?2 AND asset_id=?3");
  for (std::size_t i = 0; i < order.size(); ++i) {
    // An id that is not a member matches no row and changes nothing, and a member missing from
    // order keeps its old position. For order {7, 3, 9} the members get the positions 0, 1 and 2.
    update.bind(1, static_cast<std::int64_t>(i)).bind(2, node_id).bind(3, order[i]);
    update.run();
    update.reset();
  }
}

}  // namespace

LUMORA_JSON_FIELDS(CollectionEntry, id, parent_id, name, position, asset_count)

// ---- the tree ----------------------------------------------------------------------------------------

std::vector<CollectionEntry> list_collections_from_connection(db::Connection& db) {
  db::Statement s(db,
                  "SELECT n.id, n.parent_id, n.name, n.position, "
                  "(SELECT COUNT(*) FROM node_assets na JOIN assets a ON a.id=na.asset_id "
                  "WHERE na.node_id=n.id AND a.trash_original_path IS NULL) "
                  "FROM nodes n ORDER BY n.position, n.name COLLATE NOCASE");
  std::vector<CollectionEntry> rows;
  while (s.step()) rows.push_back({s.int64(0), s.opt_int64(1), s.text(2), s.int64(3), s.int64(4)});
  return rows;
}

// DISTINCT sits in the inner query, so an asset in three collections is counted once. SQLite does
// not reorder the tables of a CROSS JOIN, which is what fixes the direction of the lookup.
std::int64_t visible_collection_asset_count(db::Connection& db) {
  // From the members to their items: left to itself the planner walks every live item and looks
  // each up among the members, which at a million items costs half a second for a few members.
  return db::query_int(db,
                       "SELECT COUNT(*) FROM (SELECT DISTINCT asset_id FROM node_assets) na "
                       "CROSS JOIN assets a ON a.id=na.asset_id WHERE a.trash_original_path IS NULL")
      .value_or(0);
}

// Gets the per-collection counts and the overall count from one pass over the visible memberships,
// instead of one subquery per collection plus a second query. The result matches calling the two
// functions above, at the price of holding the distinct asset ids in memory for the duration.
std::pair<std::vector<CollectionEntry>, std::int64_t> collections_with_visible_count(db::Connection& db) {
  std::unordered_map<std::int64_t, std::int64_t> members;
  std::unordered_set<std::int64_t> visible;
  {
    // From the members to their items, as above.
    db::Statement s(db,
                    "SELECT na.node_id, na.asset_id FROM node_assets na CROSS JOIN assets a ON "
                    "a.id=na.asset_id WHERE a.trash_original_path IS NULL");
    while (s.step()) {
      // A collection seen for the first time starts at 0 in the map, so its first member makes 1.
      ++members[s.int64(0)];
      visible.insert(s.int64(1));
    }
  }
  std::vector<CollectionEntry> rows;
  db::Statement s(db,
                  "SELECT n.id, n.parent_id, n.name, n.position FROM nodes n ORDER BY n.position, n.name "
                  "COLLATE NOCASE");
  while (s.step()) {
    // A collection with no members, or with trashed ones alone, has no map entry and is reported
    // with 0.
    auto count = members.find(s.int64(0));
    rows.push_back(
        {s.int64(0), s.opt_int64(1), s.text(2), s.int64(3), count == members.end() ? 0 : count->second});
  }
  return {std::move(rows), static_cast<std::int64_t>(visible.size())};
}

std::string unique_collection_name(db::Connection& db, std::optional<std::int64_t> parent_id,
                                   std::string_view wanted) {
  std::string base(trim_unicode_whitespace(wanted));
  if (base.empty()) base = "Sammlung";
  // The expression of idx_nodes_unique_name, so each try is one index probe however many siblings
  // there are (ids are positive: -1 stands for the top level, as in the index).
  db::Statement taken(
      db,
      "SELECT 1 FROM nodes WHERE COALESCE(parent_id, -1)=COALESCE(?1, -1) AND name=?2 COLLATE "
      "NOCASE LIMIT 1");
  auto is_taken = [&](const std::string& name) {
    // Reset first: after a hit the statement still stands on its row and cannot take new values.
    taken.reset();
    taken.bind(1, parent_id).bind(2, name);
    return taken.step();
  };
  if (!is_taken(base)) return base;
  // Tries the numbers in order and takes the first gap: with "Reise", "Reise (1)" and "Reise (3)"
  // taken, the answer is "Reise (2)".
  for (int n = 1; n <= 9999; ++n) {
    std::string candidate = base + " (" + std::to_string(n) + ")";
    if (!is_taken(candidate)) return candidate;
  }
  throw Error("Kein freier Sammlungsname gefunden");
}

// Collects the subtree below node and looks for candidate in it. The walk starts with node itself,
// so an existing node counts as its own descendant; an unknown node gives an empty set and false.
// UNION ALL does not filter repeats, so the recursion ends because the tree has no loops.
bool is_collection_descendant(db::Connection& db, std::int64_t node, std::int64_t candidate) {
  return db::query_int(db,
                       "WITH RECURSIVE descendants(id) AS (SELECT id FROM nodes WHERE id=?1 UNION ALL "
                       "SELECT n.id FROM nodes n JOIN descendants d ON n.parent_id=d.id) "
                       "SELECT EXISTS(SELECT 1 FROM descendants WHERE id=?2)",
                       node, candidate)
             .value_or(0) != 0;
}

Result<std::vector<CollectionEntry>> list_collections(const CatalogState& state) {
  return on_read_connection(state, [](db::Connection& db) {
    return catch_error([&] { return list_collections_from_connection(db); });
  });
}

Result<std::int64_t> create_collection(const CatalogState& state, const std::string& name,
                                       std::optional<std::int64_t> parent_id) {
  if (holds_nul(name)) return Error(std::string(kNulInName));
  return with_catalog(state, [&](db::Connection& db) -> Result<std::int64_t> {
    // The new collection goes behind its siblings: positions 0, 1 and 4 give 5. With no siblings
    // MAX is NULL and COALESCE gives 0. IS lets the same subquery serve the top level, where
    // parent_id is NULL.
    db::execute(db,
                "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, "
                "COALESCE((SELECT MAX(position)+1 FROM nodes WHERE parent_id IS ?1), 0), ?3)",
                parent_id, name, now_timestamp());
    // The row id belongs to this connection, so an insert made elsewhere at the same time cannot
    // be returned by mistake.
    return db.last_insert_rowid();
  });
}

Status rename_collection(const CatalogState& state, std::int64_t node_id, const std::string& name) {
  // Trimmed before the checks, so a name made of blanks is refused as empty, and the trimmed form
  // is what gets stored.
  std::string trimmed(trim_unicode_whitespace(name));
  if (trimmed.empty()) return Error(std::string(kEmptyName));
  if (holds_nul(trimmed)) return Error(std::string(kNulInName));
  return with_catalog(state, [&](db::Connection& db) -> Status {
    db::execute(db, "UPDATE nodes SET name=?1 WHERE id=?2", trimmed, node_id);
    // SQLite counts matched rows even if the value stays the same, so renaming to the current name
    // succeeds and 0 means there is no such id.
    if (db.changes() != 1) return Error(std::string(kNotFound));
    return success();
  });
}

Status delete_collection(const CatalogState& state, std::int64_t node_id) {
  return with_catalog(state, [&](db::Connection& db) -> Status {
    db::execute(db, "DELETE FROM nodes WHERE id=?1", node_id);
    // changes() counts the rows this DELETE removed itself, not those removed by foreign key
    // actions, so 1 remains the right test for a collection with dependants.
    if (db.changes() != 1) return Error(std::string(kNotFound));
    return success();
  });
}

Status move_collection(const CatalogState& state, std::int64_t node_id,
                       std::optional<std::int64_t> parent_id) {
  return with_catalog(state, [&](db::Connection& db) -> Status {
    if (auto guard = cycle_guard(db, node_id, parent_id, std::nullopt); !guard) return guard;
    // Changes the parent alone; the position is carried over as it was. move_collection_at is the
    // variant that also renumbers the siblings.
    db::execute(db, "UPDATE nodes SET parent_id=?1 WHERE id=?2", parent_id, node_id);
    return success();
  });
}

// Moves a collection under parent_id and gives it a place among the siblings there. The siblings
// are read without the moved node, the node is inserted at the wanted index, and the whole row is
// renumbered. The new parent and the positions are committed together, so no reader sees one
// without the other.
Status move_collection_at(const CatalogState& state, std::int64_t node_id,
                          std::optional<std::int64_t> parent_id, std::optional<std::int64_t> target_id,
                          const std::string& placement) {
  return with_catalog(state, [&](db::Connection& db) -> Status {
    if (auto guard = cycle_guard(db, node_id, parent_id, target_id); !guard) return guard;
    db::Transaction tx(db, db::Transaction::Kind::Deferred);
    db::execute(db, "UPDATE nodes SET parent_id=?1 WHERE id=?2", parent_id, node_id);
    std::vector<std::int64_t> siblings;
    {
      // Name and id break ties, so siblings with equal positions get a repeatable order before
      // they are renumbered.
      db::Statement s(db,
                      "SELECT id FROM nodes WHERE parent_id IS ?1 AND id<>?2 "
                      "ORDER BY position ASC, name COLLATE NOCASE ASC, id ASC");
      s.bind(1, parent_id).bind(2, node_id);
      while (s.step()) siblings.push_back(s.int64(0));
    }
    const std::size_t n = siblings.size();
    // The end is the default, used without a target or with an unrecognised placement. Among
    // siblings {4, 5, 6} with target 5, "before" gives index 1 and "after" index 2. A target that
    // is not among them gives i = n, which is the end for both placements.
    std::size_t index = n;
    if (target_id) {
      auto found = std::find(siblings.begin(), siblings.end(), *target_id);
      std::size_t i = static_cast<std::size_t>(found - siblings.begin());
      if (placement == "after") {
        index = std::min(i + 1, n);
      } else if (placement == "before") {
        index = i;
      }
    }
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(index), node_id);
    db::Statement update(db, "UPDATE nodes SET position=?1 WHERE id=?2");
    // Writing 0 … n-1 to the whole row closes gaps and removes duplicate positions left by earlier
    // moves.
    for (std::size_t k = 0; k < siblings.size(); ++k) {
      update.bind(1, static_cast<std::int64_t>(k)).bind(2, siblings[k]);
      update.run();
      update.reset();
    }
    tx.commit();
    return success();
  });
}

// ---- members -----------------------------------------------------------------------------------------

void replace_collection_assets(db::Connection& db, std::int64_t collection_id,
                               const std::vector<std::int64_t>& asset_ids) {
  // The delete and the inserts share one transaction, so the old members are not lost if an insert
  // fails.
  db::Transaction tx(db, db::Transaction::Kind::Deferred);
  db::execute(db, "DELETE FROM node_assets WHERE node_id=?1", collection_id);
  db::Statement insert(
      db, "INSERT INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, ?3, ?4)");
  // The list order becomes the manual order. Members that were there before are inserted anew, so
  // their added_at changes as well.
  for (std::size_t k = 0; k < asset_ids.size(); ++k) {
    insert.bind(1, collection_id)
        .bind(2, asset_ids[k])
        .bind(3, now_timestamp())
        .bind(4, static_cast<std::int64_t>(k));
    insert.run();
    insert.reset();
  }
  tx.commit();
}

std::vector<std::int64_t> collections_containing_assets(db::Connection& db,
                                                        const std::vector<std::int64_t>& asset_ids) {
  std::set<std::int64_t> found;
  for (std::size_t start = 0; start < asset_ids.size(); start += kIdsPerStatement) {
    // The last batch takes what is left: 1200 ids run as 500, 500 and 200.
    std::size_t n = std::min(kIdsPerStatement, asset_ids.size() - start);
    // Starts as a row of commas, and the loop puts a question mark at each even index: n = 2 gives
    // "?,?".
    std::string marks(2 * n - 1, ',');
    for (std::size_t i = 0; i < n; ++i) marks[2 * i] = '?';
    db::Statement s(db, "SELECT DISTINCT node_id FROM node_assets WHERE asset_id IN (" + marks + ")");
    for (std::size_t i = 0; i < n; ++i) s.bind(static_cast<int>(i + 1), asset_ids[start + i]);
    while (s.step()) found.insert(s.int64(0));
  }
  return {found.begin(), found.end()};
}

// Works in three steps: gather the candidates with their ancestors, order them by depth, then test
// and delete from the bottom up. Each collection is tested once, however many candidates share it
// as an ancestor. Returns the number of deleted collections and leaves the transaction to the
// caller.
std::int64_t prune_empty_collection_nodes(db::Connection& db,
                                          const std::vector<std::int64_t>& collection_ids) {
  // The candidates and all their ancestors, each with its parent.
  std::map<std::int64_t, std::optional<std::int64_t>> parent_of;
  {
    db::Statement parent(db, "SELECT parent_id FROM nodes WHERE id=?1");
    // Filled in reverse because the work is taken from the back, so the candidates are visited in
    // the order given.
    std::vector<std::int64_t> work(collection_ids.rbegin(), collection_ids.rend());
    while (!work.empty()) {
      std::int64_t id = work.back();
      work.pop_back();
      // Skips duplicates and ancestors already reached from another candidate. It also ends the
      // climb if parent links form a loop.
      if (parent_of.count(id)) continue;
      parent.reset();
      parent.bind(1, id);
      if (!parent.step()) continue;  // gone already: nothing to prune there
      auto up = parent.opt_int64(0);
      parent_of.emplace(id, up);
      if (up) work.push_back(*up);
    }
  }
  // Deleting a collection can only empty its parent, so one pass with the deepest first decides every
  // candidate: by the time a parent is tested, its candidate children have gone if they were to go.
  std::map<std::int64_t, std::size_t> depth;
  // Climbs from id to the top or to a collection of known depth, then numbers the chain on the way
  // back. For C under B under A the chain is {C, B, A} and the depths become A = 1, B = 2, C = 3.
  // A later D under B stops at B's stored 2 and gets 3, so shared ancestors are not walked again.
  auto depth_of = [&](std::int64_t id) {
    std::vector<std::int64_t> chain;
    std::size_t d = 0;
    for (std::optional<std::int64_t> at = id; at;) {
      if (auto known = depth.find(*at); known != depth.end()) {
        d = known->second;
        break;
      }
      chain.push_back(*at);
      auto entry = parent_of.find(*at);
      // The walk stays inside the candidates: every ancestor of one is one itself.
      at = entry == parent_of.end() ? std::nullopt : entry->second;
      if (at && chain.size() > parent_of.size()) break;  // a cycle in a damaged tree: stop there
    }
    // The chain runs from the bottom up, so it is numbered in reverse, starting one above the
    // known depth, or at 1 from the top.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) depth[*it] = ++d;
    return depth[id];
  };
  std::vector<std::pair<std::size_t, std::int64_t>> order;
  order.reserve(parent_of.size());
  for (const auto& [id, parent] : parent_of) order.emplace_back(depth_of(id), id);
  // Descending pairs put the greatest depth first. Within one depth the higher id comes first,
  // which does not affect the outcome because such collections are not each other's ancestors.
  std::sort(order.begin(), order.end(), std::greater<>());

  db::Statement is_empty(db,
                         "SELECT NOT EXISTS(SELECT 1 FROM node_assets WHERE node_id=?1) AND "
                         "NOT EXISTS(SELECT 1 FROM nodes WHERE parent_id=?1)");
  db::Statement remove(db, "DELETE FROM nodes WHERE id=?1");
  std::int64_t deleted = 0;
  for (const auto& [d, id] : order) {
    bool empty = false;
    // The try covers the test alone; an error from the delete below goes up to the caller.
    try {
      is_empty.reset();
      is_empty.bind(1, id);
      empty = is_empty.step() && is_empty.int64(0) != 0;
      is_empty.reset();
    } catch (const Error&) {
      empty = false;  // a test that fails keeps the collection
    }
    // A kept collection also keeps its ancestors, because each of them still has a child when its
    // turn comes.
    if (!empty) continue;
    remove.reset();
    remove.bind(1, id);
    remove.run();
    ++deleted;
  }
  return deleted;
}

Result<std::int64_t> add_assets_to_collection(const CatalogState& state, std::int64_t node_id,
                                              const std::vector<std::int64_t>& asset_ids) {
  return with_catalog(state, [&](db::Connection& db) -> Result<std::int64_t> {
    db::Transaction tx(db, db::Transaction::Kind::Deferred);
    // The next position is worked out anew for each insert: with members at 0 and 1, adding 8 and
    // 9 puts them at 2 and 3. OR IGNORE passes over an asset that is already a member, which keeps
    // its position and added_at.
    db::Statement insert(
        db,
        "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, "
        "?3, COALESCE((SELECT MAX(position) + 1 FROM node_assets WHERE node_id=?1), 0))");
    std::int64_t added = 0;
    for (std::int64_t id : asset_ids) {
      insert.bind(1, node_id).bind(2, id).bind(3, now_timestamp());
      insert.run();
      insert.reset();
      // An ignored insert changes no row and adds 0, so the result is the number of assets that
      // are new in the collection.
      added += db.changes();
    }
    tx.commit();
    return added;
  });
}

Result<std::int64_t> remove_assets_from_collection(const CatalogState& state, std::int64_t node_id,
                                                   const std::vector<std::int64_t>& asset_ids) {
  return with_catalog(state, [&](db::Connection& db) -> Result<std::int64_t> {
    db::Transaction tx(db, db::Transaction::Kind::Deferred);
    // The remaining members are not renumbered. Gaps do no harm, since member_order sorts by
    // position and the values need not be consecutive.
    db::Statement remove(db, "DELETE FROM node_assets WHERE node_id=?1 AND asset_id=?2");
    std::int64_t removed = 0;
    for (std::int64_t id : asset_ids) {
      remove.bind(1, node_id).bind(2, id);
      remove.run();
      remove.reset();
      // An id that was not a member deletes nothing and adds 0.
      removed += db.changes();
    }
    tx.commit();
    return removed;
  });
}

// ---- manual orders -----------------------------------------------------------------------------------

void collect_ids_into_set(IdSet& set, const std::vector<std::int64_t>& ids) {
  set.insert(ids.begin(), ids.end());
}

// The result follows the order of base, not the order of dragging, and ids that base does not hold
// drop out.
std::vector<std::int64_t> collect_reordered_ids(const std::vector<std::int64_t>& base, const IdSet& dragged) {
  std::vector<std::int64_t> moved;
  for (std::int64_t id : base) {
    if (dragged.count(id)) moved.push_back(id);
  }
  return moved;
}

// Works out a drag on plain lists, without the database. For base {1, 2, 3, 4, 5}, dragged {4, 2}
// and target 5, moved is {2, 4} and rest {1, 3, 5}; placing before gives {1, 3, 2, 4, 5}, placing
// after {1, 3, 5, 2, 4}. The outcome tells callers apart three cases: target among the dragged,
// nothing moved, and no order because the target is missing.
DragReorder drag_reorder(const std::vector<std::int64_t>& base, const std::vector<std::int64_t>& dragged,
                         std::int64_t target, bool place_after) {
  DragReorder out;
  IdSet set;
  collect_ids_into_set(set, dragged);
  // Counts distinct dragged ids, including those that base does not hold, so it can exceed the
  // size of moved.
  out.dragged_count = set.size();
  if (set.count(target)) {
    out.target_dragged = true;
    return out;
  }
  out.moved = collect_reordered_ids(base, set);
  std::vector<std::int64_t> rest;
  rest.reserve(base.size() - out.moved.size());
  for (std::int64_t id : base) {
    if (!set.count(id)) rest.push_back(id);
  }
  auto at = std::find(rest.begin(), rest.end(), target);
  // Returns with moved filled but order unset. The check must precede the ++at below, which is not
  // allowed on the end iterator.
  if (at == rest.end()) return out;
  if (place_after) ++at;
  std::vector<std::int64_t> order;
  order.reserve(base.size());
  order.insert(order.end(), rest.begin(), at);
  order.insert(order.end(), out.moved.begin(), out.moved.end());
  order.insert(order.end(), at, rest.end());
  out.order = std::move(order);
  return out;
}

namespace {

std::vector<std::int64_t> member_order(db::Connection& db, std::int64_t node_id) {
  // asset_id breaks ties, so members with equal positions come out in the same order on each read.
  db::Statement s(db,
                  "SELECT asset_id FROM node_assets WHERE node_id=?1 ORDER BY position ASC, asset_id ASC");
  s.bind(1, node_id);
  std::vector<std::int64_t> ids;
  while (s.step()) ids.push_back(s.int64(0));
  return ids;
}

}  // namespace

Result<std::vector<std::int64_t>> list_collection_asset_order(const CatalogState& state,
                                                              std::int64_t node_id) {
  return on_read_connection(
      state, [&](db::Connection& db) { return catch_error([&] { return member_order(db, node_id); }); });
}

Status set_collection_asset_order(const CatalogState& state, std::int64_t node_id,
                                  const std::vector<std::int64_t>& asset_ids) {
  return with_catalog(state, [&](db::Connection& db) -> Status {
    db::Transaction tx(db, db::Transaction::Kind::Deferred);
    // Ids that are not members are passed over, but they still use up a number: if 5 is no member,
    // {7, 5, 9} puts 7 at 0 and 9 at 2.
    write_member_positions(db, node_id, asset_ids);
    tx.commit();
    return success();
  });
}

Status reorder_assets(const CatalogState& state, std::int64_t node_id,
                      const std::vector<std::int64_t>& asset_ids, std::int64_t target_asset_id,
                      bool place_after) {
  return with_catalog(state, [&](db::Connection& db) -> Status {
    // Immediate takes the write lock before the order is read, so no other connection can change
    // the members between reading and writing. A deferred transaction would take it at the first
    // UPDATE, after the order had been worked out.
    db::Transaction tx(db, db::Transaction::Kind::Immediate);
    auto drag = drag_reorder(member_order(db, node_id), asset_ids, target_asset_id, place_after);
    // Dropping the selection onto one of its own items is a success that writes nothing. It has to
    // be tested first, because drag_reorder returns early in this case with moved still empty,
    // which the next line would report as an error.
    if (drag.target_dragged) return success();
    if (drag.moved.empty()) return Error(std::string(kNotMembers));
    // Checked after moved, so if neither the dragged media nor the target belong to the
    // collection, the message is about the media.
    if (!drag.order) return Error(std::string(kTargetMissing));
    write_member_positions(db, node_id, *drag.order);
    tx.commit();
    return success();
  });
}

}  // namespace lumora
