/*
 * Builds catalogue rows from a manifest file. Control runs from the file dialog to the reader,
 * which limits the file's size, checks its encoding and parses it, and then to a recursive writer
 * that inserts one node at a time, parent first. The catalogue is opened once the whole file has
 * been accepted, and the single commit comes after the last insert, so a failure on the way leaves
 * nothing behind. The counts travel back up the recursion and become the result shown to the user.
 */
#include "collections/collection_import.h"

#include "catalog/database.h"
#include "core/time.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/regular_file.h"
#include "runtime/runtime.h"

namespace lumora::collections {

namespace {

// Holds the prepared statements and one timestamp for a whole import, so all new rows share the
// same time. The recursion shares the statements too, which is why they are reset before new
// values are bound.
struct TreeWriter {
  // `parent_id IS ?1` also matches NULL, which `=` would not, so top-level nodes get numbered as
  // well: beside siblings at 0, 1 and 4 the new node gets 5, and a first child gets 0.
  explicit TreeWriter(db::Connection& db)
      : db(db),
        insert_node(db,
                    "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(?1, ?2, "
                    "COALESCE((SELECT MAX(position)+1 FROM nodes WHERE parent_id IS ?1), 0), ?3)"),
        find_asset(db, "SELECT id FROM assets WHERE path=?1"),
        insert_member(db,
                      "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) "
                      "VALUES(?1, ?2, ?3, ?4)"),
        now(now_timestamp()) {}

  ImportedTreeCounts write(const ExportedCollectionNode& node, std::optional<std::int64_t> parent_id) {
    ImportedTreeCounts counts;
    insert_node.reset();
    insert_node.bind(1, parent_id);
    insert_node.bind(2, std::string(trim_unicode_whitespace(node.name)));
    insert_node.bind(3, now);
    insert_node.run();
    // Read at once, because the member inserts below change the connection's last row id. Members
    // and children both need this id as their owner.
    std::int64_t id = db.last_insert_rowid();
    counts.nodes = 1;

    std::int64_t index = 0;
    for (const auto& member : node.assets) {
      find_asset.reset();
      find_asset.bind(1, member.path);
      if (find_asset.step()) {
        std::int64_t asset = find_asset.int64(0);
        find_asset.reset();
        // A member listed twice keeps its first place: the second insert is ignored.
        insert_member.reset();
        insert_member.bind_all(id, asset, now, index);
        insert_member.run();
        ++counts.written;
      } else {
        find_asset.reset();
        ++counts.missing;
      }
      // The stored place is the index in the file, and the manifest's own `position` is not used.
      // A missing member still takes its index: found, missing, found gives the places 0 and 2.
      ++index;
    }
    for (const auto& child : node.children) {
      ImportedTreeCounts below = write(child, id);
      counts.nodes += below.nodes;
      counts.written += below.written;
      counts.missing += below.missing;
    }
    return counts;
  }

  db::Connection& db;
  db::Statement insert_node;
  db::Statement find_asset;
  db::Statement insert_member;
  std::int64_t now;
};

}  // namespace

std::optional<std::int64_t> asset_id_for_path(db::Connection& db, const std::string& path) {
  db::Statement s(db, "SELECT id FROM assets WHERE path=?1");
  s.bind(1, path);
  if (!s.step()) return std::nullopt;
  return s.int64(0);
}

ImportedTreeCounts import_collection_tree(db::Connection& db, const ExportedCollectionNode& node,
                                          std::optional<std::int64_t> parent_id) {
  TreeWriter writer(db);
  return writer.write(node, parent_id);
}

Result<CollectionTransferResult> import_collection_file(const CatalogState& state, const std::string& path) {
  auto text = platform::read_regular_file(path, platform::kManifestFileLimit);
  if (!text) return text.error();
  if (!is_valid_utf8(*text)) return Error("Die Datei ist kein gültiger UTF-8-Text");
  auto manifest = read_collection_manifest(*text);
  if (!manifest) return manifest.error();
  if (manifest->format != collection_format_tag()) return Error("Unbekanntes Sammlungsformat");

  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_error([&] {
    // If the tree writer throws, this object is destroyed without a commit, and nodes already
    // inserted vanish with it.
    db::Transaction transaction(*db);
    ImportedTreeCounts counts = import_collection_tree(*db, manifest->collection, std::nullopt);
    transaction.commit();
    CollectionTransferResult result;
    result.path = path;
    result.collections = counts.nodes;
    result.assets = counts.written;
    result.missing_assets = counts.missing;
    return result;
  });
}

Result<CollectionTransferResult> import_collection(runtime::Runtime& app, const CatalogState& state) {
  auto dialogs = app.try_state<platform::DialogProvider>();
  if (!dialogs) return Error("Die Dateiauswahl ist nicht verfügbar.");
  platform::OpenFilesDialog dialog;
  dialog.title = "Sammlung importieren";
  dialog.multiple = false;
  dialog.filters = {{"Lumora Sammlung", {"*.json"}}};
  auto chosen = dialogs->open_files(dialog);
  if (chosen.empty()) return Error("Import abgebrochen");
  return import_collection_file(state, chosen.front());
}

}  // namespace lumora::collections
