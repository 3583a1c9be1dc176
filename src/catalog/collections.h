// Collections: the tree of collections (`nodes`), their members (`node_assets`) and the hand-made
// order of the members, with the drag reordering that the folder order uses as well.
//
// The commands open a connection of their own and answer a value or one message. The operations on a
// connection serve other modules (statistics, navigation, catalogue merge, source-folder removal) and
// throw lumora::Error with the database's or their own text; they commit nothing unless said.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "catalog/catalog_state.h"
#include "catalog/sqlite.h"
#include "core/json.h"
#include "core/result.h"

namespace lumora {

// One collection as listed.
struct CollectionEntry {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t position = 0;
  std::int64_t asset_count = 0;  // own members that are not in the Trash
};

void to_json(Json& out, const CollectionEntry& entry);

// ---- the tree ----------------------------------------------------------------------------------------

// Every collection, ordered by position, then name without ASCII case.
std::vector<CollectionEntry> list_collections_from_connection(db::Connection& db);

// Distinct media outside the Trash that belong to at least one collection.
std::int64_t visible_collection_asset_count(db::Connection& db);

// Both of the above from one read of the members (each member's item looked up once, not twice).
std::pair<std::vector<CollectionEntry>, std::int64_t> collections_with_visible_count(db::Connection& db);

// The wanted name without surrounding white space ("Sammlung" when nothing is left) when no child of
// `parent_id` has it (ASCII case ignored), else the first free "name (n)" for n = 1 … 9999; after
// that "Kein freier Sammlungsname gefunden". Only reads.
std::string unique_collection_name(db::Connection& db, std::optional<std::int64_t> parent_id,
                                   std::string_view wanted);

// True when `candidate` is `node` itself or lies anywhere below it.
bool is_collection_descendant(db::Connection& db, std::int64_t node, std::int64_t candidate);

Result<std::vector<CollectionEntry>> list_collections(const CatalogState& state);
// The new collection goes after its siblings; the name is stored as given.
Result<std::int64_t> create_collection(const CatalogState& state, const std::string& name,
                                       std::optional<std::int64_t> parent_id);
Status rename_collection(const CatalogState& state, std::int64_t node_id, const std::string& name);
// Deletes the collection with its subtree, memberships and slideshow projects (by the cascades).
Status delete_collection(const CatalogState& state, std::int64_t node_id);
// Gives the collection a new parent and keeps its position value.
Status move_collection(const CatalogState& state, std::int64_t node_id,
                       std::optional<std::int64_t> parent_id);
// Moves the collection "before" or "after" `target_id` among the children of `parent_id`, or to their
// end for any other placement; the new sibling group is renumbered 0, 1, 2, … in one transaction.
Status move_collection_at(const CatalogState& state, std::int64_t node_id,
                          std::optional<std::int64_t> parent_id, std::optional<std::int64_t> target_id,
                          const std::string& placement);

// ---- members -----------------------------------------------------------------------------------------

// Swaps the whole member list for `asset_ids`, numbered 0, 1, 2, …, in a transaction of its own on
// `db` (which must not be inside one). A repeated or unknown id fails it, and the old members stay.
void replace_collection_assets(db::Connection& db, std::int64_t collection_id,
                               const std::vector<std::int64_t>& asset_ids);

// The distinct collections that hold at least one of the assets, ascending; the ids go to the
// database in chunks, so any number of them fits.
std::vector<std::int64_t> collections_containing_assets(db::Connection& db,
                                                        const std::vector<std::int64_t>& asset_ids);

// Deletes every one of the given collections and of their ancestors that is left with neither members
// nor sub-collections, children before parents; answers how many went. Works inside the caller's
// transaction.
std::int64_t prune_empty_collection_nodes(db::Connection& db,
                                          const std::vector<std::int64_t>& collection_ids);

// Adds the media at the end of the collection in the order given, in one transaction; answers how many
// were new. Members already there keep their place; an unknown collection or medium fails the whole call.
Result<std::int64_t> add_assets_to_collection(const CatalogState& state, std::int64_t node_id,
                                              const std::vector<std::int64_t>& asset_ids);
// Answers how many memberships went; the other members keep their positions.
Result<std::int64_t> remove_assets_from_collection(const CatalogState& state, std::int64_t node_id,
                                                   const std::vector<std::int64_t>& asset_ids);

// ---- manual orders -----------------------------------------------------------------------------------

using IdSet = std::unordered_set<std::int64_t>;

void collect_ids_into_set(IdSet& set, const std::vector<std::int64_t>& ids);

// The ids of `base` that are in `dragged`, in the order of `base`.
std::vector<std::int64_t> collect_reordered_ids(const std::vector<std::int64_t>& base, const IdSet& dragged);

// What a drop of `dragged` onto `target` does to `base` (distinct ids).
struct DragReorder {
  bool target_dragged = false;      // dropped onto one of the dragged: nothing changes
  std::size_t dragged_count = 0;    // distinct dragged ids
  std::vector<std::int64_t> moved;  // the dragged ids found in `base`, in its order
  // The new order, a permutation of `base`; absent when the target is not in `base`.
  std::optional<std::vector<std::int64_t>> order;
};

// The moved block goes right before the target, or right after it with `place_after`.
DragReorder drag_reorder(const std::vector<std::int64_t>& base, const std::vector<std::int64_t>& dragged,
                         std::int64_t target, bool place_after);

// Every member, by position, then asset id.
Result<std::vector<std::int64_t>> list_collection_asset_order(const CatalogState& state,
                                                              std::int64_t node_id);
// Gives each listed member its index in the list; unlisted members and non-members are left alone.
Status set_collection_asset_order(const CatalogState& state, std::int64_t node_id,
                                  const std::vector<std::int64_t>& asset_ids);
// Moves the dragged members before or after the target member; the collection is then numbered 0 … n-1.
Status reorder_assets(const CatalogState& state, std::int64_t node_id,
                      const std::vector<std::int64_t>& asset_ids, std::int64_t target_asset_id,
                      bool place_after);

}  // namespace lumora
