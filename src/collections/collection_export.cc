/*
 * Writes one collection and its subcollections from the catalogue into a new folder that the
 * user's chosen directory will hold. The tree is read recursively into plain structs, and the
 * manifest, the order text and, for music, a playlist are built from it in memory. Only then is a
 * folder with a free name created and filled with these texts. The folder receives text files
 * only: members are listed, their media files are not copied here.
 */
#include "collections/collection_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "catalog/database.h"
#include "collections/playlist_file.h"
#include "collections/trackloom_settings.h"
#include "core/time.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/process.h"
#include "runtime/runtime.h"

namespace lumora::collections {

namespace {

// The statements of one walk, prepared once and reset per node.
struct TreeReader {
  explicit TreeReader(db::Connection& db)
      : name(db, "SELECT name FROM nodes WHERE id=?1"),
        members(
            db,
            "SELECT a.id, a.path, a.filename, a.width, a.height, a.file_size, a.modified_at, a.captured_at, "
            "a.rating, na.position FROM node_assets na JOIN assets a ON a.id=na.asset_id WHERE na.node_id=?1 "
            "ORDER BY na.position ASC, a.id ASC"),
        children(db,
                 "SELECT id FROM nodes WHERE parent_id IS ?1 ORDER BY position ASC, name COLLATE NOCASE ASC, "
                 "id ASC") {}

  // Returns the node with its members and, by recursion, everything below it. A missing id throws,
  // as does a depth above the limit, which also ends the walk if nodes form a parent cycle.
  ExportedCollectionNode read(std::int64_t id, int depth) {
    // A tree deeper than a manifest may be could never be read back.
    if (depth > kManifestMaxDepth) throw Error("Die Sammlung ist zu tief verschachtelt");
    ExportedCollectionNode node;
    // SQLite refuses to bind to a statement that has been stepped and not reset, so each query is
    // reset before its bind and again once its rows are read.
    name.reset();
    name.bind(1, id);
    if (!name.step()) throw Error("Query returned no rows");
    node.name = name.text(0);
    name.reset();

    members.reset();
    members.bind(1, id);
    while (members.step()) {
      ExportedCollectionAsset a;
      a.id = members.int64(0);
      a.path = members.text(1);
      a.filename = members.text(2);
      a.width = members.opt_int64(3);
      a.height = members.opt_int64(4);
      a.file_size = members.int64(5);
      a.modified_at = members.int64(6);
      a.captured_at = members.opt_int64(7);
      a.rating = members.int64(8);
      a.position = members.int64(9);
      node.assets.push_back(std::move(a));
    }
    members.reset();

    // All levels share the one children statement. The ids are therefore collected first:
    // recursing inside the step loop would rebind the statement and lose this level's remaining
    // rows.
    std::vector<std::int64_t> child_ids;
    children.reset();
    children.bind(1, id);
    while (children.step()) child_ids.push_back(children.int64(0));
    children.reset();
    for (std::int64_t child : child_ids) node.children.push_back(read(child, depth + 1));
    return node;
  }

  db::Statement name;
  db::Statement members;
  db::Statement children;
};

}  // namespace

ExportedCollectionNode export_collection_node(db::Connection& db, std::int64_t node_id) {
  // The root counts as level 1, so a tree of exactly kManifestMaxDepth levels still passes.
  TreeReader reader(db);
  return reader.read(node_id, 1);
}

namespace {

// The file, made new in a folder of our own; never written through a link.
Status write_new_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Error(platform::system_error_text(errno));
  // A write may take fewer bytes than offered; the view shrinks by what was taken and the loop
  // offers the rest. Empty input leaves an empty file.
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      int error = errno;
      ::close(fd);
      return Error(platform::system_error_text(error));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(fd) != 0) return Error(platform::system_error_text(errno));
  return success();
}

}  // namespace

// Creates the parent directories if needed, then tries names in turn. With name "Urlaub",
// extension "Playlist" and now 1700000000 these are Urlaub.Playlist, Urlaub-1700000000.Playlist,
// Urlaub-1700000000-2.Playlist and so on up to -9999.
Result<std::string> create_export_folder(const std::string& parent, const std::string& name,
                                         const std::string& extension, std::int64_t now) {
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return Error(ec.message());
  std::string base = parent;
  if (base.empty() || base.back() != '/') base += '/';
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::string candidate = base + name;
    if (attempt > 0) candidate += "-" + std::to_string(now);
    if (attempt > 1) candidate += "-" + std::to_string(attempt);
    candidate += "." + extension;
    // Creating the directory is itself the test for a free name, so nobody can take it between a
    // check and the creation. Only EEXIST leads to the next candidate.
    if (platform::make_directory(candidate, 0777)) return candidate;
    if (errno != EEXIST) return Error(platform::system_error_text(errno));
  }
  return Error("Kein freier Name für den Exportordner gefunden");
}

Result<CollectionTransferResult> export_collection(runtime::Runtime& app, const CatalogState& state,
                                                   std::int64_t node_id,
                                                   std::optional<std::string> export_name) {
  auto dialogs = app.try_state<platform::DialogProvider>();
  if (!dialogs) return Error("Die Ordnerauswahl ist nicht verfügbar.");
  auto parent = dialogs->choose_folder({"Sammlung exportieren", std::nullopt});
  if (!parent) return Error("Export abgebrochen");

  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_result([&]() -> Result<CollectionTransferResult> {
    ExportedCollectionNode tree = export_collection_node(*db, node_id);
    std::int64_t now = now_timestamp();
    bool member_seen = false;
    // The call fills member_seen before && reads it. A tree without members is thus exported as a
    // picture collection.
    bool music = is_audio_collection(tree, member_seen) && member_seen;

    std::string chosen = tree.name;
    // A blank export name falls back to the collection's own name.
    if (export_name) {
      std::string trimmed(trim_unicode_whitespace(*export_name));
      if (!trimmed.empty()) chosen = std::move(trimmed);
    }
    // The cleaned name serves the folder and the playlist file, while the playlist's own name
    // field keeps the text as chosen.
    std::string file_name = sanitize_export_name(chosen);

    // Everything is serialised before the folder exists, so a member outside the music root or a
    // text the writer refuses leaves nothing behind.
    std::optional<std::string> playlist_text;
    if (music) {
      auto settings = trackloom_settings(state);
      if (!settings) return settings.error();
      ExportedPlaylist playlist;
      playlist.name = chosen;
      write_playlist_tracks(*db, tree, settings->music_root, playlist.tracks);
      auto text = write_playlist_file(playlist, now_milliseconds());
      if (!text) return text.error();
      playlist_text = std::move(*text);
    }
    // Counts and order text must be taken before the next statement moves the tree into the
    // manifest.
    auto [collections, memberships] = exported_tree_counts(tree);
    std::string order = order_file_text(tree);
    auto manifest = write_collection_manifest(collection_manifest(std::move(tree), now));
    if (!manifest) return manifest.error();

    auto folder = create_export_folder(*parent, file_name, music ? "Playlist" : "bildsammlung", now);
    if (!folder) return folder.error();
    // Each file is written only if the one before succeeded, so the first error is the one
    // returned.
    auto written = write_new_file(*folder + "/manifest.json", *manifest);
    if (written) written = write_new_file(*folder + (music ? "/playorder.txt" : "/slideorder.txt"), order);
    if (written && playlist_text)
      written = write_new_file(*folder + "/" + file_name + ".json", *playlist_text);
    if (!written) return written.error();

    CollectionTransferResult result;
    result.path = *folder;
    result.collections = collections;
    result.assets = memberships;
    result.missing_assets = 0;
    return result;
  });
}

}  // namespace lumora::collections
