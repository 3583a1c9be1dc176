/*
 * Reads the collections and then the folders of a catalogue inside one transaction, and writes the
 * result as JSON text. catalog_navigation supplies a read connection and leaves the reading to
 * catalog_navigation_from_connection. to_json works from the filled structure alone and needs no
 * database.
 */
#include "browse/catalog_navigation.h"

#include <tuple>

#include "core/json_text.h"

namespace lumora::browse {

// Written as text: tens of thousands of folders as Json objects cost more than reading them.
void to_json(Json& out, const CatalogNavigation& navigation) {
  JsonText t;
  // A starting size to spare regrowth: 10 nodes and 1000 folders reserve 256 + 960 + 192000 =
  // 193216 bytes.
  t.reserve(256 + navigation.nodes.size() * 96 + navigation.folders.size() * 192);
  t.begin_object();
  t.key("nodes");
  t.begin_array();
  for (const auto& node : navigation.nodes) {
    t.begin_object();
    t.member("id", node.id);
    t.member("parent_id", node.parent_id);
    t.key("name");
    t.lossy_string(node.name);
    t.member("position", node.position);
    t.member("asset_count", node.asset_count);
    t.end_object();
  }
  t.end_array();
  t.key("folders");
  t.begin_array();
  for (const auto& folder : navigation.folders) {
    t.begin_object();
    t.key("path");
    t.lossy_string(folder.path);
    t.key("parent_path");
    // The key is written even without a parent, as null, so folder objects all have the same
    // members; the trash entry is such a case.
    if (folder.parent_path) {
      t.lossy_string(*folder.parent_path);
    } else {
      t.null();
    }
    t.key("name");
    t.lossy_string(folder.name);
    t.member("depth", folder.depth);
    t.member("asset_count", folder.asset_count);
    t.member("is_missing", folder.is_missing);
    t.member("is_trash", folder.is_trash);
    t.end_object();
  }
  t.end_array();
  t.member("collection_asset_count", navigation.collection_asset_count);
  t.end_object();
  out = t.take();
}

Result<CatalogNavigation> catalog_navigation_from_connection(db::Connection& db) {
  return catch_result([&]() -> Result<CatalogNavigation> {
    // Must be open before the reads: list_folders_from_connection then joins it instead of
    // beginning its own, as SQLite refuses a BEGIN inside a transaction.
    db::Transaction snapshot(db, db::Transaction::Kind::Deferred);
    CatalogNavigation navigation;
    std::tie(navigation.nodes, navigation.collection_asset_count) = collections_with_visible_count(db);
    auto folders = list_folders_from_connection(db);
    if (!folders) return folders.error();
    navigation.folders = std::move(*folders);
    snapshot.commit();
    return navigation;
  });
}

Result<CatalogNavigation> catalog_navigation(const CatalogState& state) {
  return on_read_connection(state, [](db::Connection& db) { return catalog_navigation_from_connection(db); });
}

}  // namespace lumora::browse
