/*
 * Brings a show folder back into the catalogue as a new top-level collection with its slideshow
 * project. The folder is first read completely into a ShowFolderReading, whose entries carry
 * either a catalogue path or a bare file name; then one transaction resolves them to assets and
 * writes the node, its members, the settings and the show order. No media is copied or added: an
 * entry without a matching asset is only counted as missing. A folder that yields no entries still
 * becomes an empty collection.
 */
#include "collections/slideshow_import.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <unordered_set>

#include "catalog/database.h"
#include "collections/slideshow_folder.h"
#include "core/file_types.h"
#include "core/time.h"
#include "core/utf8.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/regular_file.h"
#include "runtime/runtime.h"

namespace lumora::collections {

namespace {

namespace fs = std::filesystem;

// Far more than the description files of any real show, far less than a hostile folder could hold.
constexpr std::size_t kFolderFileLimit = 64u << 20;
// A listing of mp3/ beyond this is no show of ours; the rest is passed over.
constexpr std::size_t kAudioNamesLimit = 100'000;

// The reason for a failed read is dropped: to the caller the file is simply absent, and it goes on
// to its next source.
std::optional<std::string> folder_file(const std::string& folder, const char* name) {
  auto text = platform::read_regular_file((fs::path(folder) / name).string(), kFolderFileLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A node's own assets come before those of its children, which settles who is "first" when
// match_names meets a file name twice. The pointers lead into the manifest's tree, which must
// outlive `out` and stay unchanged.
void flatten(const ExportedCollectionNode& node, std::vector<const ExportedCollectionAsset*>& out) {
  for (const auto& asset : node.assets) out.push_back(&asset);
  for (const auto& child : node.children) flatten(child, out);
}

// Each name by the first manifest member of that file name (ASCII letters without case), else by the
// name alone.
std::vector<ShowImportEntry> match_names(const std::vector<std::string>& names,
                                         const std::optional<std::string>& manifest_text) {
  std::vector<const ExportedCollectionAsset*> members;
  std::optional<ExportedCollectionManifest> manifest;
  if (manifest_text) {
    // A manifest that cannot be read counts as none: `members` stays empty and every name becomes
    // a bare file name entry.
    if (auto read = read_collection_manifest(*manifest_text)) manifest = std::move(*read);
  }
  if (manifest) flatten(manifest->collection, members);
  std::vector<ShowImportEntry> entries;
  entries.reserve(names.size());
  for (const auto& name : names) {
    const std::string key = ascii_lower(name);
    auto found = std::find_if(members.begin(), members.end(), [&](const ExportedCollectionAsset* a) {
      // Lowering ASCII letters does not change the length, so comparing sizes first spares most
      // members the lowered copy.
      return a->filename.size() == name.size() && ascii_lower(a->filename) == key;
    });
    if (found != members.end()) {
      // With a path set, the import searches by that path alone; if the catalogue lacks it, the
      // entry is missing and its file name is not tried.
      entries.push_back({(*found)->path, std::nullopt});
    } else {
      entries.push_back({std::nullopt, name});
    }
  }
  return entries;
}

std::optional<std::int64_t> asset_by_path(db::Connection& db, const std::string& path) {
  return db::query_int(db, "SELECT id FROM assets WHERE path=?1", path);
}

// The one asset of that file name, ASCII letters without case; a name that several files bear byte
// for byte matches nothing.
std::optional<std::int64_t> asset_by_name(db::Connection& db, const std::string& name) {
  // HAVING leaves only groups of a single row, so the bare `id` is that row's own. A name borne by
  // several files gives no row, and its entry is counted as missing.
  return db::query_int(
      db, "SELECT id FROM assets WHERE filename=?1 COLLATE NOCASE GROUP BY filename HAVING COUNT(*)=1", name);
}

}  // namespace

std::vector<std::string> show_audio_names(const std::string& mp3_folder) {
  std::vector<std::string> names;
  auto dir = platform::open_dir(mp3_folder);
  // A show without an mp3/ folder is normal and gives an empty list.
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Checked relative to the open directory and without following links, so a symbolic link is
    // not a regular file here and is passed over, as are subfolders.
    auto st = platform::file_status_at(::dirfd(dir.get()), entry->d_name, platform::Links::NoFollow);
    if (!st || !st->is_regular_file()) continue;
    if (!is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
    if (names.size() >= kAudioNamesLimit) break;
  }
  // readdir promises no order, so sorting makes the audio order independent of the directory's
  // layout. Names that differ only in ASCII case keep their listing order.
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return ascii_lower(a) < ascii_lower(b);
  });
  return names;
}

ShowFolderReading read_show_folder(const std::string& folder) {
  ShowFolderReading reading;
  std::optional<ShowDescription> show;
  if (auto text = folder_file(folder, "show.json")) show = read_show_description(*text);
  if (show) {
    for (const auto& path : show->source_paths) reading.entries.push_back({path, std::nullopt});
  }
  // Also reached when show.json is valid but lists no usable path; its name and settings are still
  // used further down.
  if (reading.entries.empty()) {
    std::vector<std::string> names;
    if (auto order = folder_file(folder, "slideorder.txt")) names = slideorder_names(*order);
    // Audio comes from the folder itself, after the names of slideorder.txt. That file may list
    // the same audio, so duplicates are expected here and dropped by the import.
    auto audio = show_audio_names((fs::path(folder) / "mp3").string());
    names.insert(names.end(), audio.begin(), audio.end());
    reading.entries = match_names(names, folder_file(folder, "manifest.json"));
  }

  // The order matters: show.json is laid over slideconfig.txt and wins. "Standzeit=5" first gives
  // 5000, then a "standzeit" of 4000 replaces it. Fields named in neither keep their initial
  // values.
  if (auto config = folder_file(folder, "slideconfig.txt")) apply_slideconfig(*config, reading.settings);
  if (show) apply_show_settings(show->settings, reading.settings);

  // Stays only when show.json gives no name and the folder path has no final component or one that
  // is not valid UTF-8.
  std::string name = "Importierte Diaschau";
  if (show && show->name) {
    name = *show->name;
  } else if (auto last = final_component(folder); last && is_valid_utf8(*last)) {
    name = std::string(*last);
  }
  reading.name = std::string(trim_unicode_whitespace(name));
  return reading;
}

Result<CollectionTransferResult> import_slideshow_folder(const CatalogState& state,
                                                         const std::string& folder) {
  const ShowFolderReading reading = read_show_folder(folder);
  auto db = open_database(state.db_path);
  if (!db) return db.error();
  return catch_result([&]() -> Result<CollectionTransferResult> {
    // Everything up to commit() belongs together, so a collection never becomes visible without
    // its members, settings and order.
    db::Transaction tx(*db, db::Transaction::Kind::Deferred);
    // The node goes behind the last top-level one: after positions 0 to 3 it gets 4. With no
    // top-level node MAX is NULL, and COALESCE gives 0.
    db::execute(*db,
                "INSERT INTO nodes(parent_id, name, position, created_at) VALUES(NULL, ?1, COALESCE((SELECT "
                "MAX(position)+1 FROM nodes WHERE parent_id IS NULL), 0), ?2)",
                reading.name, now_timestamp());
    // Must be read before the next insert, since the member rows below may change the last row id.
    const std::int64_t node = db->last_insert_rowid();
    db::Statement member(
        *db,
        "INSERT OR IGNORE INTO node_assets(node_id, asset_id, added_at, position) VALUES(?1, ?2, "
        "?3, ?4)");
    // Holds the resolved assets in show order. Its size is the next position, so missing and
    // repeated entries leave no gaps.
    std::vector<std::int64_t> show;
    std::unordered_set<std::int64_t> seen;
    std::uint64_t missing = 0;
    for (const auto& entry : reading.entries) {
      std::optional<std::int64_t> id;
      if (entry.source_path) {
        id = asset_by_path(*db, *entry.source_path);
      } else if (entry.file_name) {
        id = asset_by_name(*db, *entry.file_name);
      }
      if (!id) {
        // Counts entries, not files: a name that matches nothing and is listed twice counts twice.
        ++missing;
        continue;
      }
      // The same file twice (a name in slideorder.txt that is also in mp3/) is one member of the show.
      if (!seen.insert(*id).second) continue;
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      member.reset();
      member.bind(1, node)
          .bind(2, *id)
          .bind(3, now_timestamp())
          .bind(4, static_cast<std::int64_t>(show.size()));
      member.run();
      show.push_back(*id);
    }
    const auto& s = reading.settings;
    // ?2 fills both created_at and updated_at, so a fresh import has equal stamps. The settings
    // are bound by place and must keep the order of the column list.
    db::execute(
        *db,
        "INSERT INTO slideshow_projects(collection_id, created_at, updated_at, standzeit, blendendauer, "
        "scale_start, scale_ende, bewegung, startbild, blendzeit, bild_loop, audio_loop, audio) "
        "VALUES(?1, ?2, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
        node, now_timestamp(), s.standzeit, s.blendendauer, s.scale_start, s.scale_ende, s.bewegung,
        s.startbild, s.blendzeit, s.bild_loop, s.audio_loop, s.audio);
    db::Statement position(
        *db, "INSERT INTO slideshow_project_assets(collection_id, asset_id, position) VALUES(?1, ?2, ?3)");
    // The project keeps its own copy of the order, starting out with the same positions as
    // node_assets.
    for (std::size_t i = 0; i < show.size(); ++i) {
      position.reset();
      position.bind(1, node).bind(2, show[i]).bind(3, static_cast<std::int64_t>(i));
      position.run();
    }
    tx.commit();
    CollectionTransferResult result;
    result.path = to_utf8_lossy(folder);
    result.collections = 1;
    // Members, not entries: of ten entries with two unmatched and one repeated, this is 7 and
    // missing_assets is 2.
    result.assets = show.size();
    result.missing_assets = missing;
    return result;
  });
}

Result<CollectionTransferResult> import_slideshow(runtime::Runtime& app, const CatalogState& state) {
  auto dialogs = app.try_state<platform::DialogProvider>();
  if (!dialogs) return Error("Die Ordnerauswahl ist nicht verfügbar.");
  auto folder =
      dialogs->choose_folder(platform::FolderDialog{"Bestehende Diaschau importieren", std::nullopt});
  // A dialog closed without a choice is answered as an error, before anything is read or written.
  if (!folder) return Error("Import abgebrochen");
  return import_slideshow_folder(state, *folder);
}

}  // namespace lumora::collections
