#include "browse/folder_tree.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "browse/asset_query.h"
#include "core/paths.h"
#include "platform/trash.h"

namespace lumora::browse {
namespace {

// Source folders, shortest first, equal lengths in byte order: the first that holds a path is its
// outermost one.
class Roots {
 public:
  explicit Roots(std::vector<std::string> roots) : roots_(std::move(roots)) {
    std::stable_sort(roots_.begin(), roots_.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
  }
  const std::string* holding(std::string_view path) const {
    for (const auto& root : roots_) {
      if (path_is_within_folder(path, root)) return &root;
    }
    return nullptr;
  }
  bool any_other_holds(std::string_view path, std::string_view except) const {
    for (const auto& root : roots_) {
      if (root != except && path_is_within_folder(path, root)) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> roots_;
};

// Folder paths to counts, looked up by a view of a path without copying it.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};
using FolderCounts = std::unordered_map<std::string, std::int64_t, PathHash, std::equal_to<>>;

}  // namespace

Result<std::vector<FolderEntry>> list_folders_from_connection(db::Connection& db) {
  return catch_error([&] {
    // A caller that reads more in the same snapshot (the navigation) has its transaction open already.
    std::optional<db::Transaction> snapshot;
    if (sqlite3_get_autocommit(db.handle())) snapshot.emplace(db, db::Transaction::Kind::Deferred);
    std::vector<std::string> root_paths;
    {
      db::Statement s(db, "SELECT path FROM roots ORDER BY path COLLATE NOCASE");
      while (s.step()) root_paths.push_back(normalize_catalog_path(s.text(0)));
    }
    Roots roots(std::move(root_paths));

    // Media counted per folder that holds them directly, then each folder's count handed up to every
    // folder above it within its source folder. The catalogue keeps the direct counts; a file that
    // lacks them (one opened only for reading before its upgrade) has its paths read instead.
    std::vector<std::pair<std::string, std::int64_t>> direct;
    if (db::table_exists(db, "folder_asset_counts")) {
      // In path order, which the walk below relies on for its speed (not for its result).
      db::Statement s(db, "SELECT folder, assets FROM folder_asset_counts ORDER BY folder");
      while (s.step()) direct.emplace_back(s.text(0), s.int64(1));
    } else {
      // The paths come in folder order, so a run of media of one folder is counted without touching
      // the map or copying a path; only a change of folder does.
      std::unordered_map<std::string, std::int64_t> summed;
      db::Statement s(db, "SELECT path FROM assets WHERE trash_original_path IS NULL");
      std::string run_folder;
      std::int64_t run = 0;
      while (s.step()) {
        auto raw = reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), 0));
        if (!raw) throw Error("path is not text");
        std::string_view path(raw, static_cast<std::size_t>(sqlite3_column_bytes(s.handle(), 0)));
        auto folder = folder_of_item(path);
        if (!folder) continue;
        if (run > 0 && *folder == run_folder) {
          ++run;
          continue;
        }
        if (run > 0) summed[run_folder] += run;
        run_folder.assign(*folder);
        run = 1;
      }
      if (run > 0) summed[run_folder] += run;
      direct.assign(std::make_move_iterator(summed.begin()), std::make_move_iterator(summed.end()));
      std::sort(direct.begin(), direct.end());
    }
    // Summed in a hash table (a folder's count is handed to every folder above it) and put in byte
    // order once at the end.
    FolderCounts counts;
    // Neighbours in path order share most of their ancestors: the slots the last walk used are tried
    // before the hash table (its nodes, and so the keys and counts they point at, never move).
    using Slot = std::pair<std::string_view, std::int64_t*>;
    std::vector<Slot> last_walk, walk;
    auto slot = [&](std::string_view folder) -> Slot {
      for (const auto& known : last_walk) {
        if (known.first == folder) return known;
      }
      auto at = counts.find(folder);
      if (at == counts.end()) at = counts.emplace(std::string(folder), 0).first;
      return {at->first, &at->second};
    };
    for (const auto& [folder, n] : direct) {
      const std::string* root = roots.holding(folder);
      if (!root) continue;
      walk.clear();
      for (std::optional<std::string_view> at = std::string_view(folder); at; at = parent_folder(*at)) {
        if (at->empty() || !path_is_within_folder(*at, *root)) continue;
        Slot s = slot(*at);
        *s.second += n;
        walk.push_back(s);
      }
      last_walk.swap(walk);
    }
    auto add = [&](std::string_view folder, std::int64_t n) { *slot(folder).second += n; };

    {
      db::Statement s(db, "SELECT path FROM catalog_folders");
      while (s.step()) {
        std::string folder = normalize_catalog_path(s.text(0));
        if (!roots.holding(folder)) continue;
        for (std::optional<std::string_view> at = std::string_view(folder); at; at = parent_folder(*at)) {
          if (!at->empty() && roots.holding(*at)) add(*at, 0);
        }
      }
    }

    std::vector<const FolderCounts::value_type*> in_order;
    in_order.reserve(counts.size());
    for (const auto& entry : counts) in_order.push_back(&entry);
    std::sort(in_order.begin(), in_order.end(), [](auto* a, auto* b) { return a->first < b->first; });
    std::vector<FolderEntry> entries;
    entries.reserve(counts.size() + 1);
    for (const auto* folder : in_order) {
      const auto& [path, n] = *folder;
      FolderEntry e;
      e.path = path;
      if (auto parent = parent_folder(path)) {
        if (counts.find(*parent) != counts.end() || roots.any_other_holds(*parent, path))
          e.parent_path = std::string(*parent);
      }
      e.name = last_path_component(path);
      const std::string* root = roots.holding(path);
      e.depth =
          std::max<std::int64_t>(0, path_component_count(path) - (root ? path_component_count(*root) : 0));
      e.asset_count = n;
      entries.push_back(std::move(e));
    }

    // Only what lies in this user's trash folders counts: a row marked trashed whose file is
    // somewhere else (moved out by hand, or a trash of another user) is not in the trash.
    FolderEntry trash;
    trash.path = std::string(kCatalogTrashKey);
    trash.name = kTrashFolderName;
    {
      db::Statement s(db, "SELECT path FROM assets WHERE trash_original_path IS NOT NULL");
      const platform::UserTrashTest in_trash;
      while (s.step()) {
        auto raw = reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), 0));
        if (!raw) throw Error("path is not text");
        std::string_view path(raw, static_cast<std::size_t>(sqlite3_column_bytes(s.handle(), 0)));
        if (in_trash.holds(path)) ++trash.asset_count;
      }
    }
    trash.is_trash = true;
    entries.push_back(std::move(trash));
    if (snapshot) snapshot->commit();
    return entries;
  });
}

Result<std::vector<FolderEntry>> list_folders(const CatalogState& state) {
  return on_read_connection(state, [](db::Connection& db) { return list_folders_from_connection(db); });
}

}  // namespace lumora::browse
